// The script every web view runs at document start in its top frame: it
// defines `window.ostrelShell`, the page's only way to the native side, over
// the view's message handler.
#pragma once

#include <string>
#include <string_view>

namespace ostrel_platform {

// The reserved event through which a window learns that the user asked to
// close it; a page registers for it with `window.onCloseRequested`.
inline constexpr std::string_view kCloseRequestedEvent = "window-close-requested";

// `label`: the window's label, shown to the page as `ostrelShell.window.label`.
// `handler`: the name of the script message handler with reply.
// `dispatcher`: the name of the hidden global through which native code
// hands events to the script's closure.
std::string bridge_script(std::string_view label, std::string_view handler, std::string_view dispatcher);

}  // namespace ostrel_platform
