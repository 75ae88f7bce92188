/*
 * Turns a wake-up time into Unix minutes and runs the pass that wakes due messages. A pass takes
 * the account's running flag, checks the stop flag and the back-off wait, finds the Snoozed
 * folder, reads the flags of its undeleted messages, picks the due ones and wakes them batch by
 * batch. Due times are read from the messages' own keywords on every pass, so only SnoozeBackoff
 * carries over from one pass to the next.
 */
#include "core/snooze.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "core/ascii.h"
#include "core/compose.h"
#include "core/imap/select_ops.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/unicode.h"

namespace pevo_core::snooze {

using boost::asio::awaitable;

namespace {

auto logger() { return log::get("pevo_core::snooze"); }

// The sign of b alone gives the direction, since a sum overflows only when both operands have the
// same sign.
int64_t saturating_add(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return out;
}

// Without the clamp, 200000000000000000 minutes times 60 would overflow int64 and could look like
// a time long past; clamped, it stays in the future.
int64_t saturating_seconds(int64_t minutes) {
    int64_t out = 0;
    if (__builtin_mul_overflow(minutes, int64_t{60}, &out))
        return minutes > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return out;
}

// {"B", "a", "A"} gives {"a", "b"}. The sort must come first because std::unique drops only
// neighbouring repeats.
std::vector<std::string> keyword_key(const std::vector<std::string>& keywords) {
    std::vector<std::string> key;
    for (const auto& k : keywords) key.push_back(ascii::lower(k));
    std::sort(key.begin(), key.end());
    key.erase(std::unique(key.begin(), key.end()), key.end());
    return key;
}

// Clears `running` however the pass ends, also when its frame is destroyed
// while suspended, so that the next pass is not shut out.
struct RunningFlag {
    std::atomic<bool>& running;
    ~RunningFlag() { running.store(false); }
};

}  // namespace

Result<int64_t> snooze_minutes(std::string_view until) {
    auto read = compose::read_rfc3339(unicode::trim_white_space(until));
    const std::string quoted = "invalid snooze time \"" + std::string(until) + "\": ";
    if (!read) return fail(parse_error(quoted + read.error().text()));
    int64_t seconds = read->whole.time_since_epoch().count();
    // Whole seconds decide: 00:00:00.5 on the first day is still refused.
    if (seconds <= 0) return fail(parse_error(quoted + "it is before 1970"));
    // Rounding up keeps a message from waking early: 60 seconds give 1 minute, while 60.5 count as
    // 61 and give (61 + 59) / 60 = 2.
    if (read->fraction) ++seconds;
    return (seconds + 59) / 60;
}

int64_t wake_retry_delay(uint64_t earlier_failures) {
    static constexpr int64_t kDelays[] = {60, 300, 900};
    return kDelays[std::min<uint64_t>(earlier_failures, 2)];
}

std::vector<imap::WakeRecord> due_wake_records(const std::vector<imap::FetchedFlags>& snoozed, int64_t now) {
    std::vector<std::pair<int64_t, imap::WakeRecord>> due;
    for (const auto& m : snoozed) {
        auto at = keywords::latest_snooze_time(m.flags.keywords);
        // The keyword time is in minutes and `now` in seconds, hence the conversion. A message due
        // exactly at `now` is taken.
        if (!at || saturating_seconds(*at) > now) continue;
        due.push_back({*at, imap::WakeRecord{m.uid, keywords::collect_snooze_keywords(m.flags.keywords)}});
    }
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.uid < b.second.uid;
    });
    std::vector<imap::WakeRecord> out;
    out.reserve(due.size());
    for (auto& d : due) out.push_back(std::move(d.second));
    return out;
}

std::vector<WakeBatch> form_wake_batches(const std::vector<imap::WakeRecord>& due) {
    std::vector<WakeBatch> batches;
    std::map<std::vector<std::string>, size_t> open;  // key -> index of its current batch
    for (const auto& r : due) {
        auto key = keyword_key(r.keywords);
        auto it = open.find(key);
        // A full batch stays in the list but loses its entry in `open` to the next one: 250
        // messages of one key give batches of 100, 100 and 50.
        if (it != open.end() && batches[it->second].uids.size() < kWakeBatch) {
            batches[it->second].uids.push_back(r.uid);
            continue;
        }
        batches.push_back(WakeBatch{{r.uid}, r.keywords});
        open[std::move(key)] = batches.size() - 1;
    }
    return batches;
}

awaitable<Result<Woken>> wake_due_snoozed(const OnSession& on_session, SnoozeBackoff& backoff,
                                          const std::atomic<bool>& stop, int64_t now) {
    bool idle = false;
    // RunningFlag may be built only after this swap succeeds; otherwise its destructor would clear
    // the flag of the pass that holds it.
    if (!backoff.running.compare_exchange_strong(idle, true)) co_return Woken{};
    RunningFlag running{backoff.running};
    if (stop.load()) co_return Woken{};
    {
        // The block releases the mutex before the first co_await, as the coroutine may resume on
        // another thread.
        std::lock_guard lock(backoff.mutex);
        if (backoff.not_before > now) co_return Woken{};
    }

    // Each exit of this inner coroutine leads to the one place below that updates the back-off.
    auto pass = [&]() -> awaitable<Result<Woken>> {
        std::optional<std::string> snoozed;
        auto found = co_await on_session([&](imap::ImapSession& s) -> awaitable<Result<void>> {
            auto f = co_await imap::find_snoozed_folder(s, false);
            if (!f) co_return fail(std::move(f).error());
            snoozed = std::move(*f);
            co_return ok();
        });
        if (!found) co_return fail(std::move(found).error());
        // Having no Snoozed folder counts as a good pass and clears the back-off.
        if (!snoozed) co_return Woken{};

        std::vector<imap::FetchedFlags> flags;
        auto read = co_await on_session([&](imap::ImapSession& s) -> awaitable<Result<void>> {
            // The folder is selected here because this step may get a different session from the
            // one that found it.
            if (auto sel = co_await imap::select_folder(s, *snoozed, true); !sel) co_return fail(std::move(sel).error());
            auto uids = co_await imap::uid_search(s, "UNDELETED");
            if (!uids) co_return fail(std::move(uids).error());
            std::sort(uids->begin(), uids->end());
            uids->erase(std::unique(uids->begin(), uids->end()), uids->end());
            auto f = co_await imap::fetch_uid_flags(s, *snoozed, *uids);
            if (!f) co_return fail(std::move(f).error());
            flags = std::move(*f);
            co_return ok();
        });
        if (!read) co_return fail(std::move(read).error());

        uint32_t woken = 0;
        for (const auto& batch : form_wake_batches(due_wake_records(flags, now))) {
            // What is left waits for the next pass; this one still counts as good.
            if (stop.load()) break;
            std::vector<imap::WakeRecord> records;
            for (uint32_t uid : batch.uids) records.push_back({uid, batch.keywords});
            auto r = co_await on_session([&](imap::ImapSession& s) -> awaitable<Result<void>> {
                co_return co_await imap::wake_messages(s, *snoozed, "INBOX", records);
            });
            if (!r) co_return fail(std::move(r).error());
            woken += static_cast<uint32_t>(batch.uids.size());
        }
        if (woken == 0) co_return Woken{};
        co_return Woken{{*snoozed, woken}};
    };

    auto result = co_await pass();
    if (result) {
        std::lock_guard lock(backoff.mutex);
        backoff.failures = 0;
        backoff.not_before = 0;
    } else {
        logger()->debug("waking snoozed messages failed: {}", result.error().display());
        std::lock_guard lock(backoff.mutex);
        // The delay is taken before the count rises: a first failure at 1000 sets 1060, and a
        // second at 1060 sets 1360.
        backoff.not_before = saturating_add(now, wake_retry_delay(backoff.failures));
        ++backoff.failures;
    }
    co_return result;
}

}  // namespace pevo_core::snooze
