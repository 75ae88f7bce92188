// Which window may call what, by window class. The main window ("main") may
// call every command and every shell operation; compose windows
// ("compose-*") the commands the command table lets them call and only
// listening to events; every other window (print windows) nothing.
#pragma once

#include <string>
#include <string_view>

namespace ovelta_lib::permissions {

// The shell's own operations that the page can reach through the bridge.
enum class ShellOperation {
    EventListen,
    EventUnlisten,
    WindowDestroy,
    WindowSetBadgeCount,
    WindowStartDragging,
    WindowToggleMaximize,
    NotificationIsPermissionGranted,
    NotificationRequestPermission,
    NotificationNotify,
    OpenerOpenUrl,
};

// The operation's name in refusal texts: "event.listen", "opener.open_url".
std::string_view operation_name(ShellOperation op);

// Whole-label wildcard match, case-sensitive; "*" is any run of characters.
bool label_matches(std::string_view pattern, std::string_view label);

// Whether the window may call the command. Only pages of the embedded
// interface get anything: `local_page` false refuses every call. A name
// that is no command is refused too.
bool command_allowed(std::string_view window_label, std::string_view command, bool local_page = true);
bool operation_allowed(std::string_view window_label, ShellOperation op, bool local_page = true);

// The addresses the default handler may open: "mailto:*", "tel:*",
// "http://*", "https://*".
bool url_allowed(std::string_view address);

// "Not allowed to open url " + the address.
std::string url_refused_text(std::string_view address);

}  // namespace ovelta_lib::permissions
