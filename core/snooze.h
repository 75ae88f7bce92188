// Snooze times and the waking of snoozed messages: the conversion of a
// wake-up time into Unix minutes, the per-account back-off of the waker, the
// choice of the due messages and their batches, and one wake pass over the
// sessions the application provides.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/imap/client.h"
#include "core/imap/snooze_ops.h"

namespace pevo_core::snooze {

// At most this many messages go into one wake.
inline constexpr size_t kWakeBatch = 100;

// The wake-up time of an RFC 3339 text (white space around it ignored), in
// whole Unix minutes rounded up (a fraction of a second counts as a second).
// Parse errors quote the text as given.
Result<int64_t> snooze_minutes(std::string_view until);

// The waker's memory of one account; never written to disk.
struct SnoozeBackoff {
    // True while a pass of the account works; taken by compare-and-swap.
    std::atomic<bool> running{false};
    std::mutex mutex;
    // Below: only with `mutex` held, and never across IMAP work.
    uint64_t failures = 0;    // failed passes since the last good one
    int64_t not_before = 0;   // Unix seconds; no pass starts before
};

// 60, 300, then 900 seconds after 0, 1, 2 or more earlier failures.
int64_t wake_retry_delay(uint64_t earlier_failures);

// The messages of the Snoozed folder that are due at `now` (Unix seconds),
// by snooze time, then UID; each with its snooze keywords as written.
std::vector<imap::WakeRecord> due_wake_records(const std::vector<imap::FetchedFlags>& snoozed, int64_t now);

// Batches of at most kWakeBatch UIDs of one keyword key each (the snooze
// keywords lower-cased, sorted, without repeats), in the order they were
// started; each batch carries the keywords of its first message.
struct WakeBatch {
    std::vector<uint32_t> uids;
    std::vector<std::string> keywords;
};
std::vector<WakeBatch> form_wake_batches(const std::vector<imap::WakeRecord>& due);

// Runs one step of IMAP work on one of the account's sessions (taken for
// that step only, one new connection after a lost one).
using SessionWork = std::function<boost::asio::awaitable<Result<void>>(imap::ImapSession&)>;
using OnSession = std::function<boost::asio::awaitable<Result<void>>(SessionWork)>;

// (Snoozed folder, messages woken): empty when nothing was woken or the pass
// was skipped (another pass running, the stop flag, the back-off wait).
using Woken = std::vector<std::pair<std::string, uint32_t>>;

// One wake pass at the tick's time `now` (Unix seconds).
boost::asio::awaitable<Result<Woken>> wake_due_snoozed(const OnSession& on_session, SnoozeBackoff& backoff,
                                                       const std::atomic<bool>& stop, int64_t now);

}  // namespace pevo_core::snooze
