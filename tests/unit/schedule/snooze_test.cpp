// Snooze times, the choice and batching of due messages, the keyword groups
// of a snooze and of a wake, and the waker's back-off over sessions that
// fail, succeed or never answer.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/keywords.h"
#include "core/snooze.h"
#include "tests/support/run_async.h"

using namespace pevo_core;
using namespace pevo_core::snooze;
using boost::asio::awaitable;
using imap::FetchedFlags;
using imap::WakeRecord;

namespace {

// Fills in the UID and the keywords and leaves the other fields at their defaults, so the results
// below can depend on nothing else a fetch would bring.
FetchedFlags message(uint32_t uid, std::vector<std::string> keywords) {
    FetchedFlags f;
    f.uid = uid;
    f.flags.keywords = std::move(keywords);
    return f;
}

}  // namespace

// Two roundings follow each other: snooze_minutes goes up to a whole minute, snooze_keyword then
// up to a quarter hour. Both round up, so a message is never due before the time asked for.
TEST(SnoozeTime, ConversionToQuarterHours) {
    struct Case {
        std::string until;
        int64_t keyword_minutes;  // after the quarter-hour rounding
    };
    // 09:07:30+01:00 is 08:07:30Z; the minute goes up to 08:08, which is 29539208, and the quarter
    // hour to 08:15, which is 29539215. One millisecond past 08:15 is enough to move to the next
    // quarter, 29539230, while a time exactly on a quarter stays where it is.
    const Case cases[] = {
        {"2026-03-01T08:15:00Z", 29539215},
        {"2026-03-01T09:15:00+01:00", 29539215},
        {"2026-03-01T09:07:30+01:00", 29539215},
        {"2026-03-01T08:15:00.001Z", 29539230},
        {"2026-03-01T08:00:00.000Z", 29539200},  // a zero fraction is no fraction
        {"2026-03-01T08:14:59Z", 29539215},
        {"  2026-03-01T08:15:00Z\t", 29539215},
        {"1970-01-01T00:00:01Z", 15},
    };
    for (const auto& c : cases) {
        auto minutes = snooze_minutes(c.until);
        ASSERT_TRUE(minutes) << c.until << ": " << minutes.error().text();
        EXPECT_EQ(keywords::snooze_keyword(*minutes), "$snz_" + std::to_string(c.keyword_minutes)) << c.until;
    }
    // Seconds, then minutes, each rounded up before the quarter hour.
    EXPECT_EQ(snooze_minutes("2026-03-01T08:15:00.5Z").value(), 29539216);
    // A time on a whole minute is not moved, and the result is not yet a quarter hour: 29539214 is
    // no multiple of 15. Callers that need the quarter must go through the keyword.
    EXPECT_EQ(snooze_minutes("2026-03-01T08:14:00Z").value(), 29539214);
    // The largest int64_t leaves 7 when divided by 15, so the next multiple lies beyond the type's
    // range. The result must still be a multiple of 15 instead of an overflowed sum.
    EXPECT_EQ(keywords::quarter_hour_ceiling(std::numeric_limits<int64_t>::max()) % 15, 0);
}

TEST(SnoozeTime, Refusals) {
    struct Case {
        std::string until, text;
    };
    // The limit is tested before a fraction is rounded up: half a second after the epoch is
    // refused, although one full second is accepted above. The epoch itself counts as too early,
    // also when it is written with an offset, as 01:00+01:00.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", "invalid snooze time \"1970-01-01T00:00:00Z\": it is before 1970"},
        {"1970-01-01T00:00:00.5Z", "invalid snooze time \"1970-01-01T00:00:00.5Z\": it is before 1970"},
        {"1969-12-31T23:59:59.9Z", "invalid snooze time \"1969-12-31T23:59:59.9Z\": it is before 1970"},
        {"1970-01-01T01:00:00+01:00", "invalid snooze time \"1970-01-01T01:00:00+01:00\": it is before 1970"},
        // The text is quoted as received, spaces included.
        {" tomorrow ", "invalid snooze time \" tomorrow \": expected a date as YYYY-MM-DD"},
        {"2026-03-01 08:15", "invalid snooze time \"2026-03-01 08:15\": expected a time as HH:MM:SS"},
        {"2026-03-01T08:15:00", "invalid snooze time \"2026-03-01T08:15:00\": expected \"Z\" or an offset after the time"},
        {"2026-02-30T08:15:00Z", "invalid snooze time \"2026-02-30T08:15:00Z\": no such day"},
        {"2026-03-01T08:15:00Zx", "invalid snooze time \"2026-03-01T08:15:00Zx\": unexpected text after the offset"},
    };
    for (const auto& c : cases) {
        auto minutes = snooze_minutes(c.until);
        ASSERT_FALSE(minutes) << c.until;
        EXPECT_EQ(minutes.error(), parse_error(c.text));
    }
}

// Due times are minutes in the keyword but seconds in the second argument, hence the factor of 60.
// With several snooze keywords the latest decides, and the letter case of the prefix does not
// matter.
TEST(SnoozeWake, DueAtTheLatestTimeNotASecondEarlier) {
    const std::vector<FetchedFlags> snoozed = {
        message(7, {"$snz_29539215"}),
        message(3, {"$snz_29539200", "$SNZ_29539230"}),  // due at the later one
        message(5, {"Work"}),                           // no snooze time: stays
        message(9, {"$snz_5"}),                          // long past
        message(1, {"$snz_999999999999"}),               // far ahead: never
    };
    auto uids = [](const std::vector<WakeRecord>& rs) {
        std::vector<uint32_t> out;
        for (const auto& r : rs) out.push_back(r.uid);
        return out;
    };
    // One second before 08:15 just message 9 is due, at minute 5; at 08:15 exactly message 7 joins
    // it. The records come out by due time, not in list order, where 7 stands before 9.
    EXPECT_EQ(uids(due_wake_records(snoozed, 29539215LL * 60 - 1)), (std::vector<uint32_t>{9}));
    EXPECT_EQ(uids(due_wake_records(snoozed, 29539215LL * 60)), (std::vector<uint32_t>{9, 7}));
    auto later = due_wake_records(snoozed, 29539230LL * 60);
    EXPECT_EQ(uids(later), (std::vector<uint32_t>{9, 7, 3}));
    // The record carries both snooze keywords as written, not just the one that decided, so the
    // earlier time can be removed on waking too.
    EXPECT_EQ(later[2].keywords, (std::vector<std::string>{"$snz_29539200", "$SNZ_29539230"}));
    // At the largest possible time even message 1 is due and the comparison must not overflow.
    // Message 5 is the one left out, as it has no snooze time.
    EXPECT_TRUE(due_wake_records(snoozed, std::numeric_limits<int64_t>::max()).size() == 4);
}

// A batch closes at 100 UIDs even when the key stays the same: 1 to 100, 101 to 200, then the
// remaining 201 to 250.
TEST(SnoozeWake, BatchesOfAHundredPerKeywordKey) {
    std::vector<WakeRecord> due;
    for (uint32_t uid = 1; uid <= 250; ++uid) due.push_back({uid, {"$snz_100"}});
    auto batches = form_wake_batches(due);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].uids.size(), 100u);
    EXPECT_EQ(batches[1].uids.size(), 100u);
    EXPECT_EQ(batches[2].uids.size(), 50u);
    EXPECT_EQ(batches[1].uids.front(), 101u);
    EXPECT_EQ(batches[2].uids.back(), 250u);

    // Keys ignore letter case, order and repeats; the batch keeps the first
    // message's keywords as written; batches keep the order they started in.
    batches = form_wake_batches({{4, {"$SNZ_100"}},
                                 {2, {"$snz_200", "$snz_100"}},
                                 {6, {"$snz_100"}},
                                 {1, {"$snz_100", "$Snz_200", "$snz_200"}}});
    // Message 6 joins message 4 although another batch was started in between. Message 1 reduces
    // to the set of 100 and 200 and so joins message 2; the UIDs keep their order of arrival, 2
    // before 1, and are not sorted.
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].uids, (std::vector<uint32_t>{4, 6}));
    EXPECT_EQ(batches[0].keywords, (std::vector<std::string>{"$SNZ_100"}));
    EXPECT_EQ(batches[1].uids, (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(batches[1].keywords, (std::vector<std::string>{"$snz_200", "$snz_100"}));
}

TEST(SnoozeKeywordGroups, StaleTimesAndWakeRemovals) {
    // After a re-snooze to $snz_300: the other times go, grouped by set.
    auto stale = imap::stale_keyword_groups({message(1, {"$snz_100", "$SNZ_300", "Work"}),
                                             message(2, {"$snz_300"}),
                                             message(3, {"$snz_200", "$snz_100"}),
                                             message(4, {"$snz_100"}),
                                             message(5, {"$snz_100", "$snz_200"})},
                                            "$snz_300");
    // Message 1 keeps $SNZ_300, since it equals the new time apart from case, and Work is no
    // snooze keyword, so $snz_100 alone goes. Message 2 has nothing stale and appears in no group.
    // Messages 3 and 5 list the same two times in different order and share one sorted group.
    ASSERT_EQ(stale.size(), 2u);
    EXPECT_EQ(stale[0], (std::pair<std::vector<std::string>, std::vector<uint32_t>>{{"$snz_100"}, {1, 4}}));
    EXPECT_EQ(stale[1], (std::pair<std::vector<std::string>, std::vector<uint32_t>>{{"$snz_100", "$snz_200"}, {3, 5}}));

    // A wake: known new UIDs are grouped by sorted list; the rest is searched for.
    auto plan = imap::plan_keyword_removal({{10, {"$snz_200", "$snz_100"}},
                                            {11, {"$snz_100", "$SNZ_100", "$snz_200"}},
                                            {12, {"$snz_100"}},
                                            {13, {}},
                                            {14, {"$snz_100", "bad(keyword"}},
                                            {15, {"$snz_900", "$SNZ_100"}}},
                                           {{10, 50}, {11, 51}, {12, 52}, {13, 53}});
    // Message 13 has a new UID but no keywords, so it needs no removal. Groups are ordered by
    // their keyword lists, not by first appearance: the list with $snz_100 alone precedes the
    // pair, though message 10 came first.
    ASSERT_EQ(plan.groups.size(), 2u);
    EXPECT_EQ(plan.groups[0].first, (std::vector<std::string>{"$snz_100"}));
    EXPECT_EQ(plan.groups[0].second, (std::vector<uint32_t>{52}));
    EXPECT_EQ(plan.groups[1].first, (std::vector<std::string>{"$snz_100", "$snz_200"}));
    EXPECT_EQ(plan.groups[1].second, (std::vector<uint32_t>{50, 51}));
    // Messages 14 and 15 have no known new UID, so their keywords are merged into one sorted list
    // without repeats. "bad(keyword" is left out, because an IMAP keyword cannot contain a
    // parenthesis.
    EXPECT_EQ(plan.fallback, (std::vector<std::string>{"$snz_100", "$snz_900"}));
}

namespace {

// Sessions that fail every step with a lost connection, or that find no
// Snoozed folder (a good pass), without any server.
OnSession failing() {
    // The work passed in is never run; the session itself fails, and that error must reach the
    // caller of the pass.
    return [](SessionWork) -> awaitable<Result<void>> { co_return fail(network_error("gone")); };
}
// Success without running the work: the pass ends well with nothing woken, which is what resets
// the back-off.
OnSession no_snoozed_folder() {
    return [](SessionWork) -> awaitable<Result<void>> { co_return ok(); };
}

// Runs one pass to its end at a chosen time, so no test waits on a real clock. The back-off is the
// caller's and carries over from one call to the next, while the stop flag is new for each call.
Result<Woken> pass(const OnSession& sessions, SnoozeBackoff& backoff, int64_t now, bool stop = false) {
    std::atomic<bool> flag{stop};
    return ostrel_test::run_async([&] { return wake_due_snoozed(sessions, backoff, flag, now); });
}

}  // namespace

TEST(SnoozeBackoffTest, WaitsLongerAfterEachFailureUntilAGoodPass) {
    SnoozeBackoff backoff;
    struct Step {
        int64_t now;
        bool fails;            // the sessions fail (else: a good pass)
        bool skipped;          // the pass does not run at all
        uint64_t failures;     // afterwards
        int64_t not_before;    // afterwards
    };
    // The waits are 60, 300 and then 900 seconds: 1000 gives 1060, 1060 gives 1360, 1360 gives
    // 2260. A pass at exactly not_before runs, one second earlier it is skipped. After the good
    // pass at 3160 the next failure starts again at 60 seconds.
    const Step steps[] = {
        {1000, true, false, 1, 1060},
        {1059, true, true, 1, 1060},
        {1060, true, false, 2, 1360},
        {1360, true, false, 3, 2260},
        {2259, true, true, 3, 2260},
        {2260, true, false, 4, 3160},  // 900 s from the third failure on
        {3160, false, false, 0, 0},
        {3160, true, false, 1, 3220},
    };
    for (const auto& s : steps) {
        auto r = pass(s.fails ? failing() : no_snoozed_folder(), backoff, s.now);
        // A skipped pass and a good one return the same empty success, so the counters checked
        // below are what tells them apart.
        if (s.skipped || !s.fails) {
            ASSERT_TRUE(r) << s.now;
            EXPECT_TRUE(r->empty());
        } else {
            ASSERT_FALSE(r) << s.now;
            EXPECT_EQ(r.error().kind(), ErrorKind::Network);
        }
        EXPECT_EQ(backoff.failures, s.failures) << s.now;
        EXPECT_EQ(backoff.not_before, s.not_before) << s.now;
        // The flag must be clear after a failure as well, or the next pass would take this one for
        // still running and be skipped.
        EXPECT_FALSE(backoff.running.load());
    }
}

TEST(SnoozeBackoffTest, SkippedPassesTouchNothing) {
    int calls = 0;
    // Counts its calls and fails, so a pass that wrongly got this far would show both in calls and
    // in failures.
    OnSession counting = [&calls](SessionWork) -> awaitable<Result<void>> {
        ++calls;
        co_return fail(network_error("gone"));
    };
    SnoozeBackoff backoff;
    // The stop flag set before the pass.
    auto stopped = pass(counting, backoff, 1000, true);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->empty());
    EXPECT_FALSE(backoff.running.load());
    // Another pass of the account still running: its flag stays.
    backoff.running = true;
    auto overlapping = pass(counting, backoff, 1000);
    ASSERT_TRUE(overlapping);
    EXPECT_TRUE(overlapping->empty());
    // A pass may clear just the flag it set itself; clearing it here would let a third pass start
    // beside the running one.
    EXPECT_TRUE(backoff.running.load());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(backoff.failures, 0u);
}

// The back-off, stop flag and session function are declared outside the inner block because the
// suspended coroutine refers to them and must be destroyed before they are.
TEST(SnoozeBackoffTest, APassDroppedWhileWaitingClearsItsRunningFlag) {
    SnoozeBackoff backoff;
    std::atomic<bool> stop{false};
    OnSession never = [](SessionWork) -> awaitable<Result<void>> {
        // An hour is far longer than the 50 milliseconds the context runs, so the pass is still
        // suspended here when the context goes.
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
        co_await t.async_wait(boost::asio::use_awaitable);
        co_return ok();
    };
    {
        boost::asio::io_context io;
        boost::asio::co_spawn(
            io, [&]() -> awaitable<void> { (void)co_await wake_due_snoozed(never, backoff, stop, 1000); },
            boost::asio::detached);
        io.run_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(backoff.running.load());
    }  // the suspended pass is destroyed with its run time
    // The code after the wait never ran, so the flag can have been cleared only by the destruction
    // of the coroutine's locals. Being dropped is not counted as a failure either.
    EXPECT_FALSE(backoff.running.load());
    EXPECT_EQ(backoff.failures, 0u);
}
