// Ending an account's life in the running application, in a fixed order:
// its inbox watcher, its scheduler, its IMAP sessions, its cached folder list
// and SMTP size limit, its stored record. The callers (removal by the user,
// the heartbeat's removal of a blocked account) then handle the keychain and
// the provider service each in their own way.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/base/command_error.h"
#include "app/state/state.h"
#include "app/store/store.h"

namespace ovelta_lib::state {

// How long a scheduler gets to finish its tick before the removal goes on.
inline constexpr std::chrono::seconds kSchedulerStopLimit{90};

// Takes the account's watcher handle out of `watchers` and aborts its task;
// never waits. Nothing for an account without a watcher.
void stop_watcher(AppState& state, const std::string& account_id);

// Takes the account's scheduler entry out of `schedulers` and asks that
// scheduler to stop (flag, then wake-up); nothing when none. Never waits.
std::shared_ptr<SchedulerEntry> take_scheduler(AppState& state, const std::string& account_id);

// Takes the scheduler entry, asks it to stop and waits for the task to end,
// at most kSchedulerStopLimit; a task still busy then is left to finish.
boost::asio::awaitable<void> stop_scheduler(AppState& state, const std::string& account_id);

// Removes the account's session pool, waits for each slot in turn (slot 0
// first) and logs its session out; then drops the cached folder list and the
// SMTP size limit. An account with nothing kept is no error.
boost::asio::awaitable<void> forget_account_state(AppState& state, const std::string& account_id);

// Takes the first record with the id out of the list (the others keep their
// order) and rewrites "accounts.json", also when no record had the id. The
// removed record, nothing, or the write's "io" error (the record is then
// already out of the list in memory).
CommandResult<std::optional<store::AccountRecord>> remove_stored_account(store::Store& store,
                                                                         const std::string& account_id);

}  // namespace ovelta_lib::state
