// The inbox watcher of one account: a task with an IMAP connection of its own
// on "INBOX" that reports new mail ("newMail"), other inbox changes
// ("folderChanged") and the state of its connection ("syncState") to the main
// window. It reconnects after every failure with a growing pause and stops by
// itself only when the password cannot be read or the login is refused.
//
// Log records: target "ovelta_lib::sync".
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/command_error.h"
#include "app/state/state.h"
#include "app/state/watcher_handle.h"
#include "app/store/store.h"
#include "core/imap/idle_watch.h"
#include "core/net.h"

namespace ovelta_lib::background {

inline constexpr std::chrono::milliseconds kFirstBackoff{5'000};
inline constexpr std::chrono::milliseconds kLongestBackoff{300'000};

// The watcher's durations; tests run the same code with short ones.
struct WatcherSettings {
    // Connecting, and each read and write of the watcher's own connection.
    pevo_core::net::Limits limits;
    pevo_core::imap::WatchTimings watch;
    std::chrono::milliseconds first_backoff = kFirstBackoff;
    std::chrono::milliseconds longest_backoff = kLongestBackoff;
    // Told, on the task's executor, each time the watcher begins to wait for a
    // change (after the catch-up of a new connection, after each change it
    // handled), with the baseline then: every event of what came before is
    // out. Tests wait for this state rather than for a time.
    std::function<void(std::optional<uint32_t> baseline)> watching;
};

// What one watcher task works with; the record is not read again while it runs.
struct WatcherTask {
    App& app;
    std::shared_ptr<state::AppState> state;
    store::AccountRecord account;
    WatcherSettings settings;
    // Every event of the task passes its gate.
    std::shared_ptr<state::WatcherHandle> handle;
};

// The task body. Returns when it stops by itself; otherwise it runs until aborted.
boost::asio::awaitable<void> run_watcher(WatcherTask task);

void emit_sync_state(WatcherTask& task, std::string_view state, std::optional<std::string> error);

// The UID of the newest undeleted INBOX message (0 for none), on a session slot.
boost::asio::awaitable<CommandResult<uint32_t>> read_inbox_baseline(WatcherTask& task);

// Fetches the INBOX messages above `baseline` on a session slot, records their
// senders and emits "newMail"; the highest UID it reported, or nothing (also
// after a failure, which it logs).
boost::asio::awaitable<std::optional<uint32_t>> fetch_new_mail(WatcherTask& task, uint32_t baseline);

}  // namespace ovelta_lib::background
