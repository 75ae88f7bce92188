/*
 * Decides from a window's label what its page may ask of the application, and by prefix which
 * addresses may be opened. Commands and shell operations both require a local page; after that the
 * main window is granted everything known, compose windows a reduced set and other labels nothing.
 * Both checks sort labels through the same wildcard matcher, so the two patterns define the window
 * classes.
 */
#include "app/shell/permissions.h"

#include <algorithm>
#include <array>

#include "app/commands/table.h"

namespace ovelta_lib::permissions {

namespace {

constexpr std::string_view kMainPattern = "main";
constexpr std::string_view kComposePattern = "compose-*";

}  // namespace

std::string_view operation_name(ShellOperation op) {
    switch (op) {
        case ShellOperation::EventListen: return "event.listen";
        case ShellOperation::EventUnlisten: return "event.unlisten";
        case ShellOperation::WindowDestroy: return "window.destroy";
        case ShellOperation::WindowSetBadgeCount: return "window.set_badge_count";
        case ShellOperation::WindowStartDragging: return "window.start_dragging";
        case ShellOperation::WindowToggleMaximize: return "window.toggle_maximize";
        case ShellOperation::NotificationIsPermissionGranted: return "notification.is_permission_granted";
        case ShellOperation::NotificationRequestPermission: return "notification.request_permission";
        case ShellOperation::NotificationNotify: return "notification.notify";
        case ShellOperation::OpenerOpenUrl: return "opener.open_url";
    }
    return "unknown";
}

bool label_matches(std::string_view pattern, std::string_view label) {
    // Iterative wildcard match with one backtrack point: linear enough for labels.
    size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // Let the latest star swallow one more character and retry what follows it. With
            // "compose-*" and "compose-7" the star first takes nothing, then the 7, which ends the
            // label and matches.
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern text left over means the label ended too early: "mai" fails "main", while "compose-"
    // matches "compose-*" because a star may stand for nothing.
    return p == pattern.size();
}

bool command_allowed(std::string_view window_label, std::string_view command, bool local_page) {
    const commands::CommandEntry* entry = commands::find_command(command);
    // A command missing from the table is refused even to the main window, so a new command must
    // be entered there before a page can call it.
    if (!local_page || !entry) return false;
    if (label_matches(kMainPattern, window_label)) return true;
    if (label_matches(kComposePattern, window_label)) return entry->callers == commands::Callers::MainAndCompose;
    return false;
}

bool operation_allowed(std::string_view window_label, ShellOperation op, bool local_page) {
    if (!local_page) return false;
    if (label_matches(kMainPattern, window_label)) return true;
    if (label_matches(kComposePattern, window_label))
        return op == ShellOperation::EventListen || op == ShellOperation::EventUnlisten;
    return false;
}

bool url_allowed(std::string_view address) {
    constexpr std::array<std::string_view, 4> prefixes = {"mailto:", "tel:", "http://", "https://"};
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return address.starts_with(p); });
}

std::string url_refused_text(std::string_view address) {
    return "Not allowed to open url " + std::string(address);
}

}  // namespace ovelta_lib::permissions
