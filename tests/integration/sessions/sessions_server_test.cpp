// The session contract against the real dovecot: connect on first use, reuse,
// two slots for two users, one reconnect after a lost connection.
#include "app/state/sessions.h"
#include "core/imap/folders_ops.h"
#include "core/imap/select_ops.h"

#include "tests/support/run_async.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>

using namespace ovelta_lib;
using namespace ovelta_lib::state;
using namespace pevo_core;
using boost::asio::awaitable;
using ostrel_test::run_async;

namespace {

// An unset variable reads as an empty string, since building a std::string from a null pointer is
// undefined. REQUIRE_PEERS relies on this to tell that no servers are running.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Each call gives the same id, and the tests look up the account's pool by that id. The SMTP
// endpoint only fills the record: the work in these tests runs on IMAP sessions, so its port 1 is
// not used here.
store::AccountRecord account() {
    store::AccountRecord a;
    a.id = "acc-1";
    a.email = env("OSTREL_TEST_USER2");
    a.imap = store::Endpoint{env("OSTREL_TEST_HOST"),
                             static_cast<uint16_t>(std::atoi(env("OSTREL_TEST_IMAP_PORT").c_str())),
                             store::Security::Starttls};
    a.smtp = store::Endpoint{env("OSTREL_TEST_HOST"), 1, store::Security::Plain};
    return a;
}

// Stands in for the keyring and counts how often a password is asked for. The tests read that
// count as the number of logins tried, so a session that is reused must leave it unchanged.
struct Passwords {
    int reads = 0;
    bool missing = false;
    PasswordReader reader() {
        // The reader holds a pointer to this object, so the Passwords must outlive every run that
        // was given the reader. The tests declare it outside run_async for that reason.
        return [this](const store::AccountRecord&) -> awaitable<CommandResult<std::string>> {
            ++reads;
            if (missing) co_return command_fail("auth", "No saved password for this account");
            co_return env("OSTREL_TEST_PASS2");
        };
    }
};

// NOOP on the session; gives the connection's tag counter before it, which
// tells a reused session (one more than last time) from a new one.
SessionWork<uint32_t> noop() {
    return [](imap::ImapSession& s) -> awaitable<Result<uint32_t>> {
        // Taken before the command, because NOOP itself uses up a tag. If the first run returns 4,
        // a second run on the same connection returns 5.
        uint32_t before = s.conn.tag_counter;
        auto r = imap::command_failed_error(co_await imap::run_command(s.conn, imap::command_new("NOOP")), "NOOP");
        if (!r) co_return fail(std::move(r).error());
        co_return before;
    };
}

// Teardown's part: end the sessions while the io_context runs.
awaitable<void> close_sessions(PerAccount<SessionPool>& sessions, const store::AccountRecord& acc) {
    auto pool = session_pool(sessions, acc.id);
    // Slots that never connected are skipped. The session is moved out of its slot, so this comes
    // last in a test, once no work is using the pool.
    for (auto& slot : pool->slots)
        if (slot->session) co_await imap::logout_and_close(std::move(*slot->session));
}

// Which of the account's slots holds the session.
size_t slot_of(PerAccount<SessionPool>& sessions, const store::AccountRecord& acc, const imap::ImapSession& s) {
    auto pool = session_pool(sessions, acc.id);
    // Compares addresses, not contents: the work is handed a reference to the session that lives
    // in the slot, so only its own slot can match.
    for (size_t i = 0; i < pool->slots.size(); ++i)
        if (pool->slots[i]->session && &*pool->slots[i]->session == &s) return i;
    // No match gives the number of slots, which is never a valid index.
    return pool->slots.size();
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave the test body running.
#define REQUIRE_PEERS()                                                                        \
    if (env("OSTREL_TEST_IMAP_PORT").empty()) GTEST_SKIP() << "run through scripts/with-test-servers"

}  // namespace

// Two runs one after the other must share one login. The second counter is exactly one higher than
// the first, and the password is read once.
TEST(SessionSlotsServer, ConnectsOnFirstUseAndReusesTheSession) {
    REQUIRE_PEERS();
    PerAccount<SessionPool> sessions;
    Passwords pw;
    auto acc = account();
    auto got = run_async([&]() -> awaitable<std::string> {
        auto a = co_await run_with_session<uint32_t>(sessions, acc, pw.reader(), noop());
        auto b = co_await run_with_session<uint32_t>(sessions, acc, pw.reader(), noop());
        // A failed run has to be caught here, before the two counters are dereferenced.
        if (!a || !b) co_return "failed";
        std::string out = *b == *a + 1 ? "reused" : "new connection";
        co_await close_sessions(sessions, acc);
        co_return out;
    });
    EXPECT_EQ(got, "reused");
    EXPECT_EQ(pw.reads, 1);
}

// The first two users hold their sessions for 300 and 50 ms, so the third, which asks at the same
// time, finds both slots taken and has to wait although its own work takes no time.
TEST(SessionSlotsServer, TwoUsersTakeTwoSlotsAndAThirdWaitsForSlotZero) {
    REQUIRE_PEERS();
    PerAccount<SessionPool> sessions;
    Passwords pw;
    auto acc = account();
    auto got = run_async([&]() -> awaitable<std::string> {
        using namespace boost::asio::experimental::awaitable_operators;
        auto ex = co_await boost::asio::this_coro::executor;
        std::vector<size_t> order;
        auto user = [&](size_t id, std::chrono::milliseconds hold) -> awaitable<CommandResult<uint32_t>> {
            co_return co_await run_with_session<uint32_t>(
                sessions, acc, pw.reader(), [&, id, hold](imap::ImapSession& s) -> awaitable<Result<uint32_t>> {
                    // Recorded when the work starts, which is after a slot was given and the login
                    // done, so the order shows who got a session and not who asked first.
                    order.push_back(id);
                    boost::asio::steady_timer t(ex, hold);
                    co_await t.async_wait(boost::asio::use_awaitable);
                    // The work sends no command, so users that follow each other on one connection
                    // see the same counter.
                    co_return s.conn.tag_counter;
                });
        };
        // The && operator starts all three and waits for all of them. A failed run comes back as a
        // CommandResult and not as an exception, so it does not cancel the others.
        auto [a, b, c] = co_await (user(1, std::chrono::milliseconds(300)) && user(2, std::chrono::milliseconds(50)) &&
                                   user(3, std::chrono::milliseconds(0)));
        // The first two log in side by side, so either may start first; the
        // third must wait for a slot.
        std::string out;
        for (auto id : order) out += std::to_string(id);
        // Orders 1,2,3 and 2,1,3 both become "third last". Any other order stays as digits, such
        // as "132", and so shows up in the failure message.
        if (order.size() == 3 && order[2] == 3 && order[0] != order[1]) out = "third last";
        auto pool = session_pool(sessions, acc.id);
        // Both sessions must still be in their slots after the work has ended, since a slot keeps
        // its connection for the next user.
        out += pool->slots[0]->session && pool->slots[1]->session ? " both" : " one";
        out += c && a && *c == *a ? " third-on-slot0" : " third-elsewhere";
        co_await close_sessions(sessions, acc);
        co_return out;
    });
    EXPECT_EQ(got, "third last both third-on-slot0");
    EXPECT_EQ(pw.reads, 2) << "two connections, the third user reused slot 0's";
}

// What a SELECT taught one connection of the account, the folder list on the
// other tells: the list and the folder the user opened may run on either slot.
TEST(SessionSlotsServer, FolderListTellsWhatEitherSlotLearnedOfKeywords) {
    REQUIRE_PEERS();
    PerAccount<SessionPool> sessions;
    Passwords pw;
    auto acc = account();
    auto got = run_async([&]() -> awaitable<std::string> {
        using namespace boost::asio::experimental::awaitable_operators;
        auto ex = co_await boost::asio::this_coro::executor;
        // These timers never expire and serve as signals: cancel() wakes whoever is waiting. A
        // cancel with no waiter is lost, so each side must already be waiting when the other one
        // signals.
        boost::asio::steady_timer selected(ex, boost::asio::steady_timer::time_point::max());
        boost::asio::steady_timer listed(ex, boost::asio::steady_timer::time_point::max());
        // Both start at the same number, so if neither work runs the result reads "one slot" and
        // the test fails.
        size_t opener_slot = 9, lister_slot = 9;
        auto opener = [&]() -> awaitable<CommandResult<bool>> {
            co_return co_await run_with_session<bool>(
                sessions, acc, pw.reader(), [&](imap::ImapSession& s) -> awaitable<Result<bool>> {
                    opener_slot = slot_of(sessions, acc, s);
                    auto r = co_await imap::select_folder(s, "NoKeywords", false);
                    // Signalled even when the SELECT failed, or the lister would wait forever. The
                    // result in r is looked at only after the list is done.
                    selected.cancel();
                    // Hold the slot until the list is done, so the list takes the other.
                    boost::system::error_code ec;
                    // A cancelled wait ends with an error, which plain use_awaitable would throw.
                    // Redirecting it into ec makes the wake-up an ordinary return.
                    co_await listed.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
                    if (!r) co_return fail(std::move(r).error());
                    co_return true;
                });
        };
        auto lister = [&]() -> awaitable<CommandResult<std::string>> {
            boost::system::error_code ec;
            // Waiting here keeps the lister from asking for a session until the opener holds one
            // and has done its SELECT.
            co_await selected.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            auto r = co_await run_with_session<std::string>(
                sessions, acc, pw.reader(), [&](imap::ImapSession& s) -> awaitable<Result<std::string>> {
                    lister_slot = slot_of(sessions, acc, s);
                    auto list = co_await imap::fetch_folder_list(s, true);
                    if (!list) co_return fail(std::move(list).error());
                    std::string out;
                    for (const auto& f : *list)
                        if (f.path == "NoKeywords" || f.path == "INBOX") out += f.path + (f.keywords ? "+ " : "- ");
                    co_return out;
                });
            // Comes after the run whether it succeeded or not, because the opener holds its slot
            // until this signal.
            listed.cancel();
            co_return r;
        };
        auto [opened, list] = co_await (opener() && lister());
        std::string out = opened ? "" : "select failed: " + opened.error().message;
        out += list ? *list : "list failed: " + list.error().message;
        out += opener_slot != lister_slot ? "two slots" : "one slot";
        co_await close_sessions(sessions, acc);
        co_return out;
    });
    EXPECT_EQ(got, "INBOX+ NoKeywords- two slots");
}

TEST(SessionSlotsServer, LostConnectionReconnectsOnceThenReports) {
    REQUIRE_PEERS();
    PerAccount<SessionPool> sessions;
    Passwords pw;
    auto acc = account();
    auto got = run_async([&]() -> awaitable<std::string> {
        int attempts = 0;
        // The first attempt finds its connection lost.
        auto flaky = [&](imap::ImapSession& s) -> awaitable<Result<uint32_t>> {
            // Setting closed_reason makes the NOOP that follows fail as on a dropped connection.
            // Only the first attempt does so; the second runs on a new session, which gives "ok
            // after 2".
            if (++attempts == 1) s.conn.closed_reason = "lost in a test";
            auto r = co_await noop()(s);
            co_return r;
        };
        auto once = co_await run_with_session<uint32_t>(sessions, acc, pw.reader(), flaky);
        std::string out = once ? "ok after " + std::to_string(attempts) : once.error().code;

        // Loses the connection on every attempt, so the single reconnect does not help and the
        // error reaches the caller.
        auto always = [&](imap::ImapSession& s) -> awaitable<Result<uint32_t>> {
            s.conn.closed_reason = "lost again";
            co_return co_await noop()(s);
        };
        auto twice = co_await run_with_session<uint32_t>(sessions, acc, pw.reader(), always);
        out += twice ? ";ok" : ";" + twice.error().code + " " + twice.error().message;

        // Fails with a protocol error while the connection is left alone. Such an answer must not
        // lead to a reconnect, which would show as one more password read.
        auto protocol = [](imap::ImapSession&) -> awaitable<Result<uint32_t>> {
            co_return fail(protocol_error("SELECT \"x\" failed: no"));
        };
        int reads_before = pw.reads;
        auto p = co_await run_with_session<uint32_t>(sessions, acc, pw.reader(), protocol);
        out += p ? ";ok" : ";" + p.error().code;
        out += pw.reads == reads_before ? " no-reconnect" : " reconnected";

        co_await close_sessions(sessions, acc);
        co_return out;
    });
    // The semicolon before "reconnect" belongs to the error message itself; the other semicolons
    // separate the three parts of the test.
    EXPECT_EQ(got,
              "ok after 2;network connection to 127.0.0.1 is closed (lost again); reconnect;protocol no-reconnect");
}

TEST(SessionSlotsServer, PasswordAndLoginFailuresAreNotRetried) {
    REQUIRE_PEERS();
    PerAccount<SessionPool> sessions;
    Passwords pw;
    pw.missing = true;
    auto acc = account();
    auto got = run_async([&]() -> awaitable<std::string> {
        auto r = co_await run_with_session<uint32_t>(sessions, acc, pw.reader(), noop());
        std::string out = r ? "ok" : r.error().code + " " + r.error().message;
        // The copy keeps the id and so uses the same pool. The first run failed before it had a
        // session, so this one has to log in with the unknown address.
        auto wrong = acc;
        wrong.email = "nobody@ostrel.test";
        pw.missing = false;
        auto w = co_await run_with_session<uint32_t>(sessions, wrong, pw.reader(), noop());
        out += w ? ";ok" : ";" + w.error().code;
        co_return out;
    });
    EXPECT_EQ(got, "auth No saved password for this account;auth");
    // One read for the missing password and one for the refused login. A retry of either would
    // make it three or more.
    EXPECT_EQ(pw.reads, 2);
}
