// The fair asynchronous mutex and the choice of a session slot.
#include "app/state/sessions.h"

#include "core/imap/client.h"
#include "tests/support/fake_server.h"
#include "tests/support/short_limits.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace ovelta_lib::state;
using boost::asio::awaitable;
using boost::asio::co_spawn;
using boost::asio::detached;

// The test itself takes the lock first, so the three coroutines can only queue behind it. unlock()
// passes ownership straight to the oldest waiter without leaving the mutex free in between, and
// each waiter's own unlock() passes it on in the same way until nobody is left and is_locked()
// turns false.
TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
    boost::asio::io_context io;
    pevo_core::AsyncMutex m;
    std::vector<std::string> order;
    ASSERT_TRUE(m.try_lock());
    // name is captured by copy because the coroutine bodies first run in poll(), after the loop
    // variable is gone. co_spawn keeps the lambda, and so the copy, until its coroutine ends.
    for (std::string name : {"a", "b", "c"}) {
        co_spawn(io, [&, name]() -> awaitable<void> {
            co_await m.lock();
            order.push_back(name);
            m.unlock();
        }, detached);
    }
    // poll() runs what is ready and returns, leaving all three coroutines parked in lock(). run()
    // would not return here, since the coroutines it waits for cannot finish while the test holds
    // the lock.
    io.poll();
    EXPECT_TRUE(order.empty());
    m.unlock();
    EXPECT_FALSE(m.try_lock()) << "the lock went straight to the first waiter";
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(m.is_locked());
}

// inside, worst and done are plain ints on purpose: four threads change them, and nothing but the
// mutex keeps those changes apart and makes them visible to the next holder. finished is atomic
// because it is raised after unlock(), outside that protection.
TEST(AsyncMutex, ExcludesAcrossThreads) {
    boost::asio::thread_pool pool(4);
    pevo_core::AsyncMutex m;
    int inside = 0, worst = 0, done = 0;
    std::atomic<int> finished{0};
    for (int i = 0; i < 200; ++i) {
        co_spawn(pool, [&]() -> awaitable<void> {
            co_await m.lock();
            // With exclusion, inside goes from 0 to 1 and back for each holder, so worst stays 1.
            // Two coroutines in the section together would raise it to 2.
            worst = std::max(worst, ++inside);
            --inside;
            ++done;
            m.unlock();
            ++finished;
        }, detached);
    }
    // join() returns when the pool has no work left, so the coroutines are done with the locals
    // they captured by reference and the counts can be read without the lock.
    pool.join();
    EXPECT_EQ(finished.load(), 200);
    EXPECT_EQ(done, 200);
    EXPECT_EQ(worst, 1);
}

// An account's sessions are made and read on its network context, so each of
// its tasks must land on that context, one thread, for as long as the run
// time lives; other accounts go to other contexts while there are enough.
TEST(SessionSlots, AnAccountsTasksRunOnOneThreadOfItsOwn) {
    // Three contexts are there for accounts, so acc-a, acc-b and acc-c can have one each and acc-d
    // has to share.
    Runtime runtime(3, 1);
    // Learns which thread runs a context by posting a task to it and blocking until that task has
    // reported its id. Called from the context's own single thread it would wait forever, because
    // the task could not start.
    auto thread_of = [](boost::asio::io_context& io) {
        std::promise<std::thread::id> id;
        boost::asio::post(io, [&id] { id.set_value(std::this_thread::get_id()); });
        return id.get_future().get();
    };
    EXPECT_EQ(&runtime.io("acc-a"), &runtime.io("acc-a"));
    // An empty account id and no id at all lead to the same context.
    EXPECT_EQ(&runtime.io(""), &runtime.io());
    // The set holds addresses, so two accounts on one context would collapse into one entry and
    // the size would fall below 3.
    std::set<boost::asio::io_context*> contexts{&runtime.io("acc-a"), &runtime.io("acc-b"), &runtime.io("acc-c")};
    EXPECT_EQ(contexts.size(), 3u);
    std::set<std::thread::id> threads_of_a;
    for (int i = 0; i < 4; ++i) threads_of_a.insert(thread_of(runtime.io("acc-a")));
    EXPECT_EQ(threads_of_a.size(), 1u);
    EXPECT_NE(*threads_of_a.begin(), thread_of(runtime.io("acc-b")));
    EXPECT_EQ(&runtime.io("acc-d"), &runtime.io("acc-d")) << "a fourth account shares a context, always the same";
}

// The guards live in optionals outside the coroutine so that they outlast it and the test can
// release each slot at a moment of its choosing. Slots are tried in order, and a user who finds
// both taken queues on slot 0 and stays there, even if slot 1 becomes free first.
TEST(SessionSlots, FirstFreeThenWaitOnSlotZero) {
    boost::asio::io_context io;
    PerAccount<SessionPool> sessions;
    std::vector<std::string> log;
    std::optional<SlotGuard> first, second;
    co_spawn(io, [&]() -> awaitable<void> {
        first.emplace(co_await lock_session_slot(sessions, "acc"));
        // The first guard is still held here, so this call has to move on to slot 1; it does not
        // wait.
        second.emplace(co_await lock_session_slot(sessions, "acc"));
        log.push_back("first " + std::to_string(first->index()) + ", second " + std::to_string(second->index()));
    }, detached);
    io.run();
    // run() left the context stopped when it ran out of work. Without restart() the next poll()
    // would return at once and the third user would never start.
    io.restart();
    co_spawn(io, [&]() -> awaitable<void> {
        auto third = co_await lock_session_slot(sessions, "acc");
        log.push_back("third " + std::to_string(third.index()));
    }, detached);
    io.poll();
    second.reset();  // slot 1 frees first: the third still waits for slot 0
    io.poll();
    // This entry is written between the two releases. Had freeing slot 1 woken the third user,
    // "third" would stand before it in the log.
    log.push_back("slot 1 released");
    // Releasing slot 0 wakes the waiter. No restart() is needed before run(), because the parked
    // coroutine kept the context from running out of work.
    first.reset();
    io.run();
    EXPECT_EQ(log, (std::vector<std::string>{"first 0, second 1", "slot 1 released", "third 0"}));

    // With slot 0 busy and slot 1 free, a user takes slot 1 at once.
    io.restart();
    // All earlier guards are gone by now. The first guard takes slot 0 and plays the busy user,
    // the second gets slot 1, and the two indexes written together give "01".
    co_spawn(io, [&]() -> awaitable<void> {
        auto a = co_await lock_session_slot(sessions, "acc");
        auto b = co_await lock_session_slot(sessions, "acc");
        log.push_back(std::to_string(a.index()) + std::to_string(b.index()));
    }, detached);
    io.run();
    EXPECT_EQ(log.back(), "01");
}

// A guard shares ownership of its slot, so clearing the account map while a guard is out neither
// destroys the slot nor leaves the guard dangling. Releasing the guard afterwards must not put the
// account back into the map.
TEST(SessionSlots, AGuardOutlivesItsPoolsRemoval) {
    boost::asio::io_context io;
    PerAccount<SessionPool> sessions;
    std::optional<SlotGuard> held;
    co_spawn(io, [&]() -> awaitable<void> { held.emplace(co_await lock_session_slot(sessions, "acc")); }, detached);
    io.run();
    sessions.with([](auto& map) { map.clear(); });
    // No work has run in this slot, so it has no session yet. The read itself needs the slot to be
    // alive after the map was cleared.
    EXPECT_FALSE(held->session().has_value());
    held.reset();  // unlocks a slot that only the guard kept alive
    sessions.with([](auto& map) { EXPECT_TRUE(map.empty()); });
}

TEST(SessionSlots, AServerThatNeverEndsAnAnswerGivesTheSlotBack) {
    using namespace std::chrono_literals;
    // Both the first connection and the one reconnect answer the NOOP a byte at a time.
    ostrel_test::FakeServer server;
    for (int n = 0; n < 2; ++n) {
        if (n > 0) server.next_connection();
        // Tags start again at P1 on the second connection, so both take the same script. The
        // dripped text has no line end and no P2 completion, so the NOOP stays unanswered however
        // many bytes arrive.
        server.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
            .expect_prefix("P1 LOGIN ")
            .send("P1 OK [CAPABILITY IMAP4rev1] in\r\n")
            .expect_line("P2 NOOP")
            .drip("* OK still working ", 20ms, 3000);
    }
    server.start();
    ovelta_lib::store::AccountRecord account;
    account.id = "acc";
    account.email = "alice@ostrel.test";
    account.imap = {"127.0.0.1", server.port(), ovelta_lib::store::Security::Plain};
    pevo_core::net::Limits limits = ostrel_test::short_limits();
    // The limit has to cover the answer as a whole. A byte comes every 20 ms, so a 300 ms limit on
    // the gap between bytes would start afresh with each one and never run out.
    limits.answer = 300ms;
    limits.answer_rate = 1000;
    const PasswordReader password = [](const ovelta_lib::store::AccountRecord&)
        -> awaitable<ovelta_lib::CommandResult<std::string>> { co_return std::string("pw"); };
    const SessionWork<int> noop = [](pevo_core::imap::ImapSession& s) -> awaitable<pevo_core::Result<int>> {
        auto r = co_await pevo_core::imap::run_command(s.conn, pevo_core::imap::command_new("NOOP"));
        if (!r) co_return pevo_core::fail(std::move(r).error());
        co_return 0;
    };
    PerAccount<SessionPool> sessions;
    std::optional<ovelta_lib::CommandResult<int>> result;
    std::optional<size_t> next_slot;
    boost::asio::io_context io;
    co_spawn(io, [&]() -> awaitable<void> {
        result.emplace(co_await run_with_session<int>(sessions, account, password, noop, limits));
        // The slot is asked for again in the same coroutine, right after the failure. If
        // run_with_session still held its guard, this call would get slot 1 instead of 0.
        auto again = co_await lock_session_slot(sessions, "acc");
        next_slot = again.index();
        again.session().reset();  // as the next user's reconnect drops the closed connection
    }, detached);
    io.run();
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result) << "the drip was taken as an answer";
    EXPECT_EQ(result->error().code, "network");
    // The text is compared up to "0." and no further: the reported limit must be under a second,
    // but its fraction is left open.
    EXPECT_TRUE(result->error().message.starts_with("127.0.0.1 did not answer within 0.")) << result->error().message;
    EXPECT_EQ(next_slot, 0u) << "the slot the work ran in is free again";
    EXPECT_TRUE(server.wait(std::chrono::seconds(60)));
    EXPECT_EQ(server.failure(), std::nullopt);
}

// A failure goes from CoreError to the command's error and back, and must come out equal. The code
// alone cannot restore it, so the error carries the kind beside the code.
TEST(SessionSlots, TheWorksKindSurvivesToTheAnswerAndBack) {
    // One session serves every case: none of these failures drops it.
    ostrel_test::FakeServer server;
    // The script has one greeting and one login. A case that dropped the session would make the
    // next one connect again, and no second connection is scripted.
    server.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .expect_prefix("P1 LOGIN ")
        .send("P1 OK [CAPABILITY IMAP4rev1] in\r\n");
    server.start();
    ovelta_lib::store::AccountRecord account;
    account.id = "acc";
    account.email = "alice@ostrel.test";
    account.imap = {"127.0.0.1", server.port(), ovelta_lib::store::Security::Plain};
    const PasswordReader password = [](const ovelta_lib::store::AccountRecord&)
        -> awaitable<ovelta_lib::CommandResult<std::string>> { co_return std::string("pw"); };
    using pevo_core::ErrorKind;
    // Kinds that share a code with another or that no code reads back as.
    const std::pair<ErrorKind, std::string> cases[] = {
        {ErrorKind::TlsConnect, "tls"},
        {ErrorKind::KeywordsFull, "keywordsFull"},
        {ErrorKind::BadArgument, "badRequest"},
        {ErrorKind::Protocol, "protocol"},
    };
    PerAccount<SessionPool> sessions;
    boost::asio::io_context io;
    for (const auto& [kind, code] : cases) {
        // The work captures failure by reference, which holds because io.run() finishes the
        // coroutine within this iteration. The quotes in the text show that the message is passed
        // on unchanged.
        const pevo_core::CoreError failure(kind, "folder \"x\" cannot take it");
        const SessionWork<int> work = [&failure](pevo_core::imap::ImapSession&) -> awaitable<pevo_core::Result<int>> {
            co_return pevo_core::fail(failure);
        };
        std::optional<ovelta_lib::CommandResult<int>> result;
        co_spawn(io, [&]() -> awaitable<void> {
            result.emplace(co_await run_with_session<int>(sessions, account, password, work, ostrel_test::short_limits()));
        }, detached);
        // The previous iteration's run() left the context stopped; the coroutine spawned above
        // stays queued until the flag is cleared here.
        io.restart();
        io.run();
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error().code, code);
        EXPECT_EQ(result->error().message, failure.text());
        EXPECT_EQ(result->error().kind, kind);
        EXPECT_EQ(ovelta_lib::core_error_from_command(result->error()), failure) << code;
    }
    EXPECT_TRUE(server.wait(std::chrono::seconds(60)));
    EXPECT_EQ(server.failure(), std::nullopt);
}
