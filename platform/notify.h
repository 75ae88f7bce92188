// Desktop notices over the session bus: notifications through the desktop's
// notification service, and the unread count on the application's launcher
// where the desktop shows one. Where the desktop offers neither, the calls do
// nothing; they never start a bus of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace ostrel_platform::notify {

// Whether the desktop's notification service answers. Blocks for at most a
// second: call it off the main thread.
bool notifications_available();

// Shows one notification, or fails with the reason it could not be shown.
// Blocks briefly, like notifications_available.
PlatformResult<void> send_notification(std::string_view app_name, std::string_view title, std::string_view body);

// Sets the count on the application's launcher entry (`desktop_id`, for
// example "app.ostrel.mail.desktop"); none or 0 hides it. Failures are
// ignored: the desktop may have no such entry.
void set_launcher_count(std::string_view desktop_id, std::optional<long long> count);

}  // namespace ostrel_platform::notify
