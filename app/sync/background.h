// What the account commands and the heartbeat use of an account's background
// work: starting its inbox watcher and scheduler, and the "mail-event" that
// tells the main window of a change it did not ask for.
#pragma once

#include <nlohmann/json.hpp>

#include "app/state/state.h"
#include "app/store/store.h"

namespace ovelta_lib::background {

// Replace the account's running inbox watcher or scheduler with a new one
// for the record. No result, no failure.
void start_sync(App& app, const store::AccountRecord& account);
void start_scheduler(App& app, const store::AccountRecord& account);

// The event "mail-event" to the window "main"; a failure to deliver it is
// not the caller's concern.
void emit_mail_event(App& app, nlohmann::ordered_json event);

}  // namespace ovelta_lib::background
