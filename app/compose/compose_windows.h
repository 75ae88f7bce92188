// Compose windows: the rules of their labels, titles and placement, the
// hand-off of the message being written, and the handler each window gets.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/base/command_error.h"
#include "app/base/shell.h"
#include "app/state/state.h"

namespace ovelta_lib::compose {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kComposePrefix = "compose-";
inline constexpr size_t kMaxComposeIdBytes = 64;
inline constexpr size_t kMaxHandoffBytes = 64u * 1024 * 1024;
inline constexpr size_t kMaxWaitingHandoffs = 32;
inline constexpr size_t kMaxNotifyBytes = 16 * 1024;
inline constexpr size_t kMaxTitleChars = 100;
inline constexpr std::string_view kDefaultTitle = "Ostrel Mail";

// The window's inner size and its least, in logical pixels.
inline constexpr int kComposeWidth = 900;
inline constexpr int kComposeHeight = 760;
inline constexpr int kComposeMinWidth = 560;
inline constexpr int kComposeMinHeight = 420;

// 1 to 64 bytes of ASCII letters, digits, "-" and "_".
bool is_compose_id(std::string_view id);

// The compose id of a calling window, or "forbidden".
CommandResult<std::string> caller_compose_id(std::string_view label);
// "forbidden" unless the caller is the main window.
CommandResult<void> require_main_window(std::string_view label);

// Control characters as spaces, white-space runs as one space, at most 100
// characters, "Ostrel Mail" when nothing is left.
std::string clean_window_title(std::string_view text);

// Where a new compose window opens with `open_compose` others already open:
// centred for the first, then down and right in steps of 28, at most ten steps.
std::optional<std::pair<int, int>> cascade_position(size_t open_compose);

// Removes the waiting text of a compose id, if any.
void forget_handoff(state::ComposeHandoffs& handoffs, const std::string& id);

// The handler of a compose window's events: when the window is gone, its
// waiting text is dropped and the main window is told "compose-closed".
void on_compose_window_event(const std::weak_ptr<App>& app, const std::string& id, WindowEvent event);

}  // namespace ovelta_lib::compose
