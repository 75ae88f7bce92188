// Waking snoozed messages in an application run in this process, against the
// peers' dovecot: the wake pass with the tick's time given (its watcher and
// scheduler stopped first, so that only the test wakes), and the scheduler's
// own pass with its events. What the server holds is read back with the
// independent IMAP client; the commands sent, from dovecot's session record.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <regex>
#include <set>
#include <thread>

#include "app/shell/setup.h"
#include "app/state/scheduler_entry.h"
#include "app/state/teardown.h"
#include "app/sync/schedule_mailbox.h"
#include "app/sync/scheduler.h"
#include "core/snooze.h"
#include "tests/integration/mailbox/mailbox_support.h"
#include "tests/support/session_record.h"
#include "tests/unit/compose_cmd/fake_shell.h"

using namespace ostrel_test;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Far ahead, so that no real tick could find it due.
constexpr int64_t kLater = 60'000'000;  // Unix minutes, in 2084

std::string kw(int64_t minutes) { return "$snz_" + std::to_string(minutes); }

// Peer::flags gives an object keyed by UID text, where "10" sorts before "9". The numeric set
// restores UID order, which callers rely on when they index the result.
std::set<uint32_t> uids_of(const json& flags) {
    std::set<uint32_t> out;
    for (auto it = flags.begin(); it != flags.end(); ++it) out.insert(static_cast<uint32_t>(std::stoul(it.key())));
    return out;
}

// Counts only the all-lower and all-upper spellings, and needs at least one character after the
// prefix, so a bare "$snz_" does not count.
bool any_snooze_keyword(const json& flags) {
    for (const auto& f : flags) {
        std::string s = f.get<std::string>();
        if (s.size() > 5 && (s.substr(0, 5) == "$snz_" || s.substr(0, 5) == "$SNZ_")) return true;
    }
    return false;
}

// The number of UIDs a set text such as "1:100,205" names.
size_t set_size(const std::string& set) {
    // For "1:100,205" the range adds 100 and the single UID adds 1, giving 101.
    size_t n = 0;
    std::stringstream in(set);
    for (std::string item; std::getline(in, item, ',');) {
        auto colon = item.find(':');
        if (colon == std::string::npos) {
            ++n;
            continue;
        }
        unsigned long a = std::stoul(item.substr(0, colon)), b = std::stoul(item.substr(colon + 1));
        // IMAP lets a range be written from either end, so the smaller bound is subtracted from
        // the larger: "5:3" counts 3, as "3:5" does.
        n += (a > b ? a - b : b - a) + 1;
    }
    return n;
}

// Fixture that runs one application on a temporary account and looks at the same mailbox through a
// separate peer connection. INBOX is not emptied between tests, so woken messages are recognised
// as the UIDs that were absent when SetUp took its snapshot.
class Wake : public ::testing::Test {
protected:
    void SetUp() override {
        if (env("OSTREL_TEST_IMAP_PORT").empty()) GTEST_SKIP() << "run through scripts/with-test-servers";
        setenv("PEVO_SERVER_URL", "http://192.0.2.1", 1);  // no heartbeat traffic
        user_ = env("OSTREL_TEST_USER2");
        peer_ = std::make_unique<Peer>(user_, env("OSTREL_TEST_PASS2"));
        peer_->remove("Snoozed");
        peer_->create("Snoozed");
        // Taken before the application starts and before a test can wake anything; new_in_inbox
        // and the cleanup in TearDown both measure against this set.
        inbox_before_ = uids_of(peer_->flags("INBOX"));
        account_ = std::make_unique<AccountFolder>(user_, env("OSTREL_TEST_PASS2"), env("OSTREL_TEST_IMAP_PORT"));
        shell_ = std::make_shared<compose_test::FakeShell>();
        auto made = ovelta_lib::setup::setup_app(shell_, {account_->data});
        ASSERT_TRUE(made.has_value());
        app_ = std::move(made).value();
        state_ = ovelta_lib::state::try_app_state(*app_);
        // Only the test wakes: the account's own tasks are stopped first.
        ovelta_lib::state::stop_watcher(*state_, account_->id);
        // Waits until the stop has completed, so no scheduler pass can overlap a test's own
        // wake_at.
        on_runtime(ovelta_lib::state::stop_scheduler(*state_, account_->id));
        // Setup may already have emitted events. They are dropped under the shell's lock so that a
        // test counts only what it caused itself.
        std::lock_guard lock(shell_->mutex);
        shell_->emitted.clear();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a skip or a failed assertion in SetUp, so app_ and
        // peer_ may still be null here. The account's state is forgotten while the runtime still
        // runs, because on_runtime blocks until its coroutine has finished.
        if (app_) {
            (void)ovelta_lib::state::take_scheduler(*state_, account_->id);
            on_runtime(ovelta_lib::state::forget_account_state(*state_, account_->id));
            app_->runtime->stop();
        }
        state_.reset();
        app_.reset();
        if (!peer_) return;
        std::vector<uint32_t> woken = new_in_inbox();
        if (!woken.empty()) peer_->expunge("INBOX", woken);
        peer_->remove("Snoozed");
    }

    void on_runtime(boost::asio::awaitable<void> task) {
        // Blocks the test thread until the coroutine ends and rethrows what it threw. It must not
        // be called from a runtime thread, which would then wait for work it may have to run
        // itself.
        boost::asio::co_spawn(boost::asio::make_strand(app_->runtime->io()), std::move(task), boost::asio::use_future)
            .get();
    }

    // One wake pass at the tick's time `now`.
    pevo_core::Result<pevo_core::snooze::Woken> wake_at(int64_t now) {
        // The time is in Unix seconds while the keywords count minutes, so callers multiply by 60.
        // The account has to be in the store, since the result is dereferenced below.
        auto account = ovelta_lib::store::find_account(*state_->store, account_->id);
        std::optional<pevo_core::Result<pevo_core::snooze::Woken>> out;
        // The coroutine reaches its captures through this lambda object, so the lambda must
        // outlive it; on_runtime returning only at the end ensures that. The result travels
        // through `out` because on_runtime itself returns nothing.
        auto task = [&]() -> boost::asio::awaitable<void> {
            auto sessions = ovelta_lib::schedule::account_sessions(*app_, *state_, *account);
            out.emplace(co_await pevo_core::snooze::wake_due_snoozed(sessions, backoff_, stop_, now));
        };
        on_runtime(task());
        return std::move(*out);
    }

    // Each message is stored as \Seen, so that finding it unread in INBOX proves the wake removed
    // the flag. `keywords` is a space-separated list placed inside the same flag list.
    uint32_t snoozed(const std::string& subject, const std::string& keywords) {
        return peer_->append("Snoozed", simple_message(subject, "x@x.test", "Tue, 03 Jun 2025 10:00:00 +0000"),
                             "(\\Seen " + keywords + ")");
    }
    // UIDs come out ascending, and a server gives later arrivals higher UIDs, so the order is that
    // of arrival in INBOX.
    std::vector<uint32_t> new_in_inbox() {
        std::vector<uint32_t> out;
        for (uint32_t u : uids_of(peer_->flags("INBOX")))
            if (!inbox_before_.count(u)) out.push_back(u);
        return out;
    }

    std::string user_;
    std::unique_ptr<Peer> peer_;
    std::set<uint32_t> inbox_before_;
    std::unique_ptr<AccountFolder> account_;
    std::shared_ptr<compose_test::FakeShell> shell_;
    std::shared_ptr<ovelta_lib::App> app_;
    std::shared_ptr<ovelta_lib::state::AppState> state_;
    // Kept across the wake_at calls of one test, so a failure in one pass carries over into the
    // next.
    pevo_core::snooze::SnoozeBackoff backoff_;
    std::atomic<bool> stop_{false};
};

}  // namespace

TEST_F(Wake, DueAtTheLaterTimeExactlyAndBackUnreadWithoutKeywords) {
    // Due at minute 60,000,000, which is second 3,600,000,000. The next message also carries
    // minute 60,000,015, and the later time wins: it waits until second 3,600,000,900.
    uint32_t one = snoozed("one", kw(kLater));
    uint32_t two = snoozed("two", kw(kLater) + " " + kw(kLater + 15) + " Work");
    uint32_t none = snoozed("no time", "Work");
    struct Step {
        int64_t now;
        std::set<uint32_t> left;  // in Snoozed afterwards
        uint32_t woken;
    };
    // The steps build on each other and must stay in time order. Each due time is tried one second
    // early, when nothing may move, and then on the exact second.
    const Step steps[] = {
        {kLater * 60 - 1, {one, two, none}, 0},
        {kLater * 60, {two, none}, 1},
        {(kLater + 15) * 60 - 1, {two, none}, 0},
        {(kLater + 15) * 60, {none}, 1},
    };
    for (const auto& s : steps) {
        auto r = wake_at(s.now);
        ASSERT_TRUE(r) << r.error().display();
        // A pass that wakes nothing returns an empty list, not an entry for Snoozed with a count
        // of zero.
        if (s.woken == 0) EXPECT_TRUE(r->empty()) << s.now;
        else EXPECT_EQ(*r, (pevo_core::snooze::Woken{{"Snoozed", s.woken}})) << s.now;
        EXPECT_EQ(uids_of(peer_->flags("Snoozed")), s.left) << s.now;
    }
    json inbox = peer_->flags("INBOX");
    auto woken = new_in_inbox();
    ASSERT_EQ(woken.size(), 2u);
    for (uint32_t u : woken) {
        const json& f = inbox[std::to_string(u)];
        EXPECT_FALSE(any_snooze_keyword(f)) << f.dump();
        EXPECT_EQ(std::find(f.begin(), f.end(), "\\Seen"), f.end()) << f.dump();
    }
    // The message "two" woke in the last step, so it has the higher UID and is woken[1]. Its
    // ordinary keyword must survive the removal of the snooze keywords.
    EXPECT_NE(std::find(inbox[std::to_string(woken[1])].begin(), inbox[std::to_string(woken[1])].end(), "Work"),
              inbox[std::to_string(woken[1])].end());
    EXPECT_EQ(backoff_.failures, 0u);
}

TEST_F(Wake, ABacklogGoesInMovesOfAHundred) {
    ASSERT_FALSE(env("OSTREL_TEST_RAWLOG_DIR").empty());
    peer_->append_many("Snoozed", 250, simple_message("backlog {n}", "x@x.test", "Tue, 03 Jun 2025 10:00:00 +0000"),
                       "(\\Seen " + kw(kLater) + ")");
    ASSERT_EQ(peer_->count("Snoozed"), 250);
    std::vector<size_t> moves;
    {
        SessionRecord record(user_);
        // The sessions made before the record started are not recorded.
        on_runtime(ovelta_lib::state::forget_account_state(*state_, account_->id));
        auto r = wake_at(kLater * 60);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(*r, (pevo_core::snooze::Woken{{"Snoozed", 250}}));
        // Captures the UID set of each move, such as "1:100". Other recorded commands do not match
        // and are skipped.
        const std::regex move("^UID MOVE ([0-9:,]+) ");
        for (const auto& c : record.commands()) {
            std::smatch m;
            if (std::regex_search(c, m, move)) moves.push_back(set_size(m[1]));
        }
    }
    // Compared in the order sent: two full moves and the remaining 50. The pass still reports them
    // as a single entry of 250.
    EXPECT_EQ(moves, (std::vector<size_t>{100, 100, 50}));
    EXPECT_EQ(peer_->count("Snoozed"), 0);
    json inbox = peer_->flags("INBOX");
    auto woken = new_in_inbox();
    EXPECT_EQ(woken.size(), 250u);
    for (uint32_t u : woken) EXPECT_FALSE(any_snooze_keyword(inbox[std::to_string(u)])) << u;
}

// The scheduler's own pass wakes what is due by the clock and tells the
// main window: INBOX first, then the Snoozed folder.
TEST_F(Wake, TheSchedulerPassWakesAndAnnouncesInboxFirst) {
    // This pass reads the real clock instead of a given time, so the due message needs a moment
    // already past: 29539215 minutes is 1772352900 seconds.
    snoozed("due", kw(29539215));  // 2026-03-01T08:15:00Z, long past
    snoozed("not yet", kw(kLater));
    ovelta_lib::schedule::start_scheduler_every(*app_, account_->id, std::chrono::milliseconds(60'000));
    std::vector<ordered_json> events;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(shell_->mutex);
            // The shell's list keeps growing, so the matches are collected afresh on each poll.
            // The lock is released before the sleep, leaving the application free to emit.
            events.clear();
            for (const auto& e : shell_->emitted)
                if (e.event == "mail-event" && e.label == "main") events.push_back(e.payload);
        }
        if (events.size() >= 2) break;
        std::this_thread::sleep_for(50ms);
    }
    const std::string id = account_->id;
    ASSERT_EQ(events.size(), 2u) << json(events).dump();
    // Comparing the dumped text also fixes the order of the keys, which ordered_json keeps as
    // inserted.
    EXPECT_EQ(events[0].dump(), ordered_json({{"accountId", id}, {"folder", "INBOX"}, {"type", "folderChanged"}}).dump());
    EXPECT_EQ(events[1].dump(), ordered_json({{"accountId", id}, {"folder", "Snoozed"}, {"type", "folderChanged"}}).dump());
    EXPECT_EQ(peer_->count("Snoozed"), 1);
    EXPECT_EQ(new_in_inbox().size(), 1u);
}
