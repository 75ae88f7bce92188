// The watch cycle against a scripted server, for what dovecot will not do:
// IDLE refused with NO or BAD, BYE while idling, the same EXISTS again, the
// server ending the IDLE, lines the parser refuses; and the change rule alone.
#include "core/imap/client.h"
#include "core/imap/idle_ops.h"
#include "core/imap/idle_watch.h"
#include "tests/support/fake_server.h"
#include "tests/support/short_limits.h"
#include "tests/support/run_async.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace pevo_core;
using namespace pevo_core::imap;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using ostrel_test::FakeServer;
using ostrel_test::run_async;
using ostrel_test::short_limits;

namespace {


ImapLine line(std::string_view bytes) {
    if (auto parsed = parse_response(bytes)) return ImapLine::parsed(std::move(parsed->response));
    return ImapLine::raw_bytes(std::string(bytes));
}

// Connects to the fake server and runs `body` on a watch of that connection.
template <typename Body>
std::string on_watch(FakeServer& server, WatchTimings timings, Body body) {
    server.start();
    return run_async([&]() -> awaitable<std::string> {
        Endpoint e{"127.0.0.1", server.port(), Security::Plain};
        auto conn = co_await imap_connect(e, short_limits());
        if (!conn) co_return "connect: " + conn.error().text();
        IdleWatch watch(ImapSession(std::move(*conn)), timings);
        co_return co_await body(watch);
    });
}

std::string said(const Result<WatchChange>& r) {
    if (!r) return r.error().display();
    return *r == WatchChange::Changed ? "changed" : "unchanged";
}

}  // namespace

TEST(ChangeRule, OneResponseAtATime) {
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n");
    auto got = on_watch(server, {}, [](IdleWatch& w) -> awaitable<std::string> {
        ImapConnection& c = w.session.conn;
        struct Step {
            const char* response;
            bool change;
            std::optional<uint32_t> count_after;
        } steps[] = {
            {"* 4 EXISTS\r\n", true, 4},             // unset count
            {"* 4 EXISTS\r\n", false, 4},            // the same count again
            {"* 2 EXPUNGE\r\n", true, 3},
            {"* 4 EXISTS\r\n", true, 4},             // after EXPUNGE the old number is news
            {"* 5 EXISTS\r\n", true, 5},
            {"* 3 EXISTS\r\n", true, 3},             // any other count
            {"* 1 FETCH (FLAGS (\\Seen))\r\n", true, 3},
            {"* VANISHED (EARLIER) 1:3\r\n", true, 3},
            {"* 1 RECENT\r\n", false, 3},
            {"* FLAGS (\\Seen \\Deleted)\r\n", false, 3},
            {"* OK still here\r\n", false, 3},
            {"* BYE going\r\n", false, 3},
            {"* 12 NONSENSE ((\r\n", false, 3},
        };
        std::string out;
        for (const auto& s : steps) {
            bool change = note_idle_response(c, line(s.response));
            if (change != s.change || c.last_exists != s.count_after) out += std::string("wrong: ") + s.response;
        }
        c.last_exists = 0;
        (void)note_idle_response(c, line("* 1 EXPUNGE\r\n"));
        if (c.last_exists != 0u) out += "count went below 0";
        c.last_exists.reset();
        if (!note_idle_response(c, line("* 1 EXPUNGE\r\n")) || c.last_exists) out += "unset count after EXPUNGE";
        co_return out;
    });
    EXPECT_EQ(got, "");
}

TEST(IdleCycle, RefusalsRenewalChangesAndBye) {
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1 idle] ready\r\n")
        .expect_line("P1 IDLE")
        .send("P1 NO [UNAVAILABLE] not now\r\n")
        .expect_line("P2 IDLE")
        .send("P2 BAD no idle here\r\n")
        // Nothing that changes anything, then the renewal on the same connection.
        .expect_line("P3 IDLE")
        .send("+ idling\r\n* 4 EXISTS\r\n* 1 RECENT\r\n* OK still here\r\nP77 OK stray\r\n* 9 GARBAGE ((\r\n")
        .expect_line("DONE")
        .send("* 4 EXISTS\r\nP3 OK done\r\n")
        .expect_line("P4 IDLE")
        .send("+ idling\r\n* 2 EXPUNGE\r\n")
        .expect_line("DONE")
        .send("* 4 EXISTS\r\nP4 OK done\r\n")
        // A change before the continuation still counts.
        .expect_line("P5 IDLE")
        .send("* 1 FETCH (FLAGS (\\Seen))\r\n+ idling\r\n")
        .expect_line("DONE")
        .send("P5 OK done\r\n")
        // The server ends the IDLE by itself.
        .expect_line("P6 IDLE")
        .send("+ idling\r\nP6 OK enough\r\n")
        .expect_line("P7 IDLE")
        .send("+ idling\r\n* BYE shutting down\r\n");
    std::chrono::steady_clock::duration renewal_took{};
    auto got = on_watch(server, {300ms, 60s}, [&](IdleWatch& w) -> awaitable<std::string> {
        w.session.conn.last_exists = 4;  // as EXAMINE left it
        std::string out;
        out += said(co_await wait_for_change(w)) + ";";
        out += said(co_await wait_for_change(w)) + ";";
        auto before = std::chrono::steady_clock::now();
        out += said(co_await wait_for_change(w)) + ";";
        renewal_took = std::chrono::steady_clock::now() - before;
        for (int i = 0; i < 4; ++i) out += said(co_await wait_for_change(w)) + ";";
        out += said(co_await wait_for_change(w));
        co_return out;
    });
    EXPECT_EQ(got,
              "protocol error: IDLE refused: not now;protocol error: IDLE refused: no idle here;unchanged;changed;"
              "changed;unchanged;network error: server closed the IDLE connection: shutting down;"
              "network error: the IDLE connection was interrupted; start a new watcher");
    EXPECT_GE(renewal_took, 300ms) << "DONE only at the renewal instant";
    EXPECT_EQ(server.failure(), std::nullopt);
}

TEST(PollCycle, NoopEveryIntervalUntilAChange) {
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .expect_line("P1 NOOP")
        .send("* 1 RECENT\r\nP1 OK\r\n")
        .expect_line("P2 NOOP")
        .send("* 3 EXISTS\r\nP2 OK\r\n")
        .expect_line("P3 NOOP")
        .send("* 3 EXISTS\r\nP3 NO whatever\r\n")
        .expect_line("P4 NOOP")
        .send("* 1 FETCH (FLAGS ())\r\nP4 OK\r\n");
    std::chrono::steady_clock::duration took{};
    auto got = on_watch(server, {60s, 150ms}, [&](IdleWatch& w) -> awaitable<std::string> {
        w.session.conn.last_exists = 3;
        auto before = std::chrono::steady_clock::now();
        std::string out = said(co_await wait_for_change(w));
        took = std::chrono::steady_clock::now() - before;
        co_return out;
    });
    EXPECT_EQ(got, "changed") << "the same count is no change; a NO to NOOP is not examined";
    EXPECT_GE(took, 4 * 150ms) << "four polls, one interval apart";
    EXPECT_EQ(server.failure(), std::nullopt);
}
