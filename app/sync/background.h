// What the account commands and the heartbeat use of an account's background
// work: starting its inbox watcher and scheduler, and the "mail-event" that
// tells the main window of a change it did not ask for.
#pragma once

#include <nlohmann/json.hpp>

#include "app/state/state.h"
#include "app/store/store.h"
#include "app/sync/mail_events.h"
#include "app/sync/watcher.h"

namespace ovelta_lib::background {

// Replaces the account's inbox watcher with a new one for the record: the old
// task is aborted, the new one spawned and its handle stored. Storing a handle
// aborts any handle it replaces, so two starts of one account that overlap
// never leave a watcher running out of reach of `watchers`.
void start_sync(App& app, const store::AccountRecord& account);
void start_sync(App& app, const store::AccountRecord& account, const WatcherSettings& settings);

// Replaces the account's running scheduler with a new one for the record.
// No result, no failure.
void start_scheduler(App& app, const store::AccountRecord& account);

}  // namespace ovelta_lib::background
