#include "app/compose/compose_windows.h"

#include <algorithm>

#include "core/unicode.h"

namespace ovelta_lib::compose {

bool is_compose_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxComposeIdBytes) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

CommandResult<std::string> caller_compose_id(std::string_view label) {
    if (label.size() > kComposePrefix.size() && label.substr(0, kComposePrefix.size()) == kComposePrefix) {
        std::string_view id = label.substr(kComposePrefix.size());
        if (is_compose_id(id)) return std::string(id);
    }
    return command_fail("forbidden", "Only a message window can do this");
}

CommandResult<void> require_main_window(std::string_view label) {
    if (label == kMainLabel) return pevo_core::ok();
    return command_fail("forbidden", "Only the main window can do this");
}

std::string clean_window_title(std::string_view text) {
    std::string joined;
    bool pending_space = false;
    size_t chars = 0;
    size_t pos = 0;
    while (pos < text.size() && chars < kMaxTitleChars) {
        char32_t c = pevo_core::unicode::next_scalar(text, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
        if (pevo_core::unicode::is_white_space(c)) {
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space) {
            joined += ' ';
            pending_space = false;
            if (++chars == kMaxTitleChars) break;
        }
        pevo_core::unicode::append_utf8(joined, c);
        ++chars;
    }
    if (joined.empty()) return std::string(kDefaultTitle);
    return joined;
}

std::optional<std::pair<int, int>> cascade_position(size_t open_compose) {
    if (open_compose == 0) return std::nullopt;
    int m = static_cast<int>(std::min<size_t>(open_compose, 10));
    return std::make_pair(120 + 28 * m, 80 + 28 * m);
}

void forget_handoff(state::ComposeHandoffs& handoffs, const std::string& id) {
    std::lock_guard lock(handoffs.mutex);
    handoffs.handoffs.erase(id);
}

void on_compose_window_event(const std::weak_ptr<App>& weak, const std::string& id, WindowEvent event) {
    if (event != WindowEvent::Destroyed) return;
    auto app = weak.lock();
    if (!app) return;
    if (auto handoffs = app->states.try_get<state::ComposeHandoffs>()) forget_handoff(*handoffs, id);
    (void)app->shell->emit_to(kMainLabel, "compose-closed", nlohmann::ordered_json(id));
}

}  // namespace ovelta_lib::compose
