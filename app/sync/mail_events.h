// The "mail-event" notices to the main window: one builder per type, and the
// sender. Every key of a type is present (null for a missing value), and the
// keys of every object, nested ones included, go out in ascending byte order
// whatever order a builder put them in; the page reads them by name.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/state.h"
#include "core/records.h"

namespace ovelta_lib::background {

using MailEvent = nlohmann::ordered_json;

// The value with the members of each object in ascending byte order; arrays
// keep their order.
nlohmann::ordered_json sorted_keys(nlohmann::ordered_json value);

// "newMail": the summaries in the form of the message lists, in fetch order.
MailEvent new_mail_event(std::string_view account_id, std::vector<pevo_core::MessageSummary> messages);
MailEvent folder_changed_event(std::string_view account_id, std::string_view folder);
// "state": "idle", "offline" or "error"; "error": the text or null.
MailEvent sync_state_event(std::string_view account_id, std::string_view state,
                           const std::optional<std::string>& error);
MailEvent scheduled_sent_event(std::string_view account_id, std::string_view subject);
// "error": the CommandError code of the failure; "message": its text.
MailEvent scheduled_failed_event(std::string_view account_id, std::string_view subject, std::string_view code,
                                 std::string_view message);
// "reason": "blocked".
MailEvent account_removed_event(std::string_view account_id);

// The event "mail-event" to the window "main", keys sorted as above. A
// failure to deliver it is not the caller's concern.
void emit_mail_event(App& app, MailEvent event);

}  // namespace ovelta_lib::background
