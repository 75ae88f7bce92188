// The inbox watcher of an application run in this process against the test
// peers, with short durations: what it reports on a first connection, for
// delivered mail, for a flag changed elsewhere, after the server drops it,
// when it renews IDLE, when it is aborted, when it must stop for good, and the
// pauses between failed attempts. An independent IMAP client and dovecot's own
// tools check the server side.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "app/state/sessions.h"
#include "app/state/watcher_handle.h"
#include "app/store/secrets.h"
#include "core/imap/summary_ops.h"
#include "tests/integration/sync/watch_support.h"
#include "tests/support/fake_server.h"

using namespace ostrel_test;
using ostrel_test::FakeServer;
using namespace ovelta_lib;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

namespace {

#define REQUIRE_PEERS() \
    if (env("OSTREL_TEST_IMAP_PORT").empty()) GTEST_SKIP() << "run through scripts/with-test-servers"

uint16_t port_of(const std::string& name) { return static_cast<uint16_t>(std::stoi(env(name.c_str()))); }

std::string message(const std::string& subject, const std::string& from_line, const std::string& id) {
    std::string m;
    if (!from_line.empty()) m += "From: " + from_line + "\r\n";
    m += "To: Bob <bob@ostrel.test>\r\nCc: carol@example.test\r\nSubject: " + subject +
         "\r\nDate: Tue, 03 Jun 2025 10:00:00 +0000\r\nMessage-ID: <" + id +
         ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nWatched body.\r\n";
    return m;
}

class Watcher : public ::testing::Test {
protected:
    void SetUp() override {
        if (env("OSTREL_TEST_IMAP_PORT").empty()) return;
        user_ = env("OSTREL_TEST_USER2");
        pass_ = env("OSTREL_TEST_PASS2");
        ASSERT_TRUE(secrets::save_password(user_, pass_));
        ASSERT_TRUE(w_.app && w_.state);
        settings_.first_backoff = 1s;
        settings_.longest_backoff = 8s;
        settings_.watching = w_.shell->watching_hook();
    }
    void TearDown() override {
        if (!user_.empty()) (void)secrets::save_password(user_, pass_);
    }

    store::AccountRecord account(const std::string& id) { return peer_account(id, user_, port_of("OSTREL_TEST_IMAP_PORT")); }

    // Started, connected, and its baseline read: mail delivered from now on is new.
    void start_and_settle(const store::AccountRecord& a) {
        auto idle = [id = a.id](const ordered_json& p) {
            return of_type("syncState", "idle")(p) && p.value("accountId", "") == id;
        };
        background::start_sync(*w_.app, a, settings_);
        auto seen = w_.shell->wait_for(1, idle, 20s);
        ASSERT_EQ(count_of(seen, idle), 1u) << "no idle state";
        size_t out = 0;
        while (!idle(seen[out].payload)) ++out;
        ASSERT_TRUE(w_.shell->wait_watching(out + 1, 20s)) << "the watcher never began to watch";
    }

    bool deliver(const std::string& m) { return Lmtp(port_of("OSTREL_TEST_LMTP_PORT")).deliver(user_, m); }
    void kick() {
        int status = -1;
        run_output("doveadm -c " + shell_quote(env("OSTREL_TEST_DIR") + "/dovecot/dovecot.conf") + " kick " +
                       shell_quote(user_) + " >/dev/null 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
    }
    uint32_t newest_uid() {
        auto f = Peer(user_, pass_).flags("INBOX");
        uint32_t top = 0;
        for (auto& [k, v] : f.items()) top = std::max<uint32_t>(top, static_cast<uint32_t>(std::stoul(k)));
        return top;
    }

    std::string user_, pass_;
    WatchApp w_;
    background::WatcherSettings settings_;
};

}  // namespace

TEST_F(Watcher, ReportsNewMailAndChangesButNothingOnItsFirstConnection) {
    REQUIRE_PEERS();
    std::string tag = std::to_string(getpid());
    // Unread mail is there before the watcher connects.
    Peer(user_, pass_).append("INBOX", message("old " + tag, "Old <old@example.test>", "old-" + tag + "@x"));
    auto a = account("acc-watch-1");
    start_and_settle(a);
    auto first = w_.shell->events();
    ASSERT_EQ(first.size(), 1u) << "only idle on the first connection";
    EXPECT_EQ(first[0].payload.dump(), R"({"accountId":"acc-watch-1","error":null,"state":"idle","type":"syncState"})");

    std::string sender = "sender-" + tag + "@example.test";
    ASSERT_TRUE(deliver(message("New " + tag, "Sara Sender <" + sender + ">", "new-" + tag + "@x")));
    auto seen = w_.shell->wait_for(1, of_type("newMail"), 20s);
    ASSERT_EQ(count_of(seen, of_type("newMail")), 1u);
    ordered_json ev;
    for (auto& e : seen)
        if (of_type("newMail")(e.payload)) ev = e.payload;
    EXPECT_EQ(ev["accountId"], "acc-watch-1");
    EXPECT_EQ(ev["folder"], "INBOX");
    ASSERT_EQ(ev["messages"].size(), 1u);
    const auto& m = ev["messages"][0];
    EXPECT_EQ(m["folder"], "INBOX");
    EXPECT_EQ(m["uid"], newest_uid());
    EXPECT_EQ(m["messageId"], "new-" + tag + "@x");
    EXPECT_EQ(m["subject"], "New " + tag);
    EXPECT_EQ(m["from"].dump(), R"({"email":")" + sender + R"(","name":"Sara Sender"})");
    EXPECT_EQ(m["to"].dump(), R"([{"email":"bob@ostrel.test","name":"Bob"}])");
    EXPECT_EQ(m["cc"].dump(), R"([{"email":"carol@example.test","name":null}])");
    EXPECT_EQ(m["date"], "2025-06-03T10:00:00Z");
    EXPECT_EQ(m["preview"], "Watched body.");
    EXPECT_EQ(m["flags"]["seen"], false);
    EXPECT_EQ(m["flags"]["keywords"], ordered_json::array());
    EXPECT_EQ(m["hasAttachments"], false);
    EXPECT_GT(m["size"].get<uint32_t>(), 0u);
    EXPECT_EQ(m["isBulk"], false);
    EXPECT_TRUE(m["sendAt"].is_null());
    EXPECT_EQ(m["importance"], "normal");
    EXPECT_TRUE(m["inReplyTo"].is_null());
    EXPECT_EQ(m["references"], ordered_json::array());
    EXPECT_TRUE(m["smime"].is_null());
    EXPECT_EQ(m.size(), 18u);

    // The sender is remembered; the file may be written in the background.
    bool recorded = false;
    for (auto until = Clock::now() + 10s; !recorded && Clock::now() < until; std::this_thread::sleep_for(100ms)) {
        auto text = read_file(w_.root / "contacts.json");
        recorded = text.find(sender) != std::string::npos;
    }
    EXPECT_TRUE(recorded) << "the sender is in contacts.json";

    // No From at all.
    ASSERT_TRUE(deliver(message("Anonymous " + tag, "", "anon-" + tag + "@x")));
    seen = w_.shell->wait_for(2, of_type("newMail"), 20s);
    ASSERT_EQ(count_of(seen, of_type("newMail")), 2u);
    EXPECT_TRUE(seen.back().payload["messages"][0]["from"].is_null());

    // A flag set by another client: the inbox changed, nothing is new.
    Peer(user_, pass_).add_flags("INBOX", newest_uid(), "(\\Flagged)");
    seen = w_.shell->wait_for(1, of_type("folderChanged"), 20s);
    EXPECT_EQ(count_of(seen, of_type("folderChanged")), 1u);
    // Back to watching after the change: whatever it made of it is out.
    ASSERT_TRUE(w_.shell->wait_watching(seen.size(), 20s));
    seen = w_.shell->events();
    EXPECT_EQ(count_of(seen, of_type("newMail")), 2u);
    EXPECT_EQ(count_of(seen, of_type("folderChanged")), 1u);
    EXPECT_EQ(seen.back().payload.dump(), R"({"accountId":"acc-watch-1","folder":"INBOX","type":"folderChanged"})");
}

TEST_F(Watcher, AfterAKickItGoesOfflineComesBackAndCatchesUp) {
    REQUIRE_PEERS();
    std::string tag = std::to_string(getpid());
    auto a = account("acc-watch-2");
    start_and_settle(a);
    // Both session slots held: the catch-up after the reconnect waits for one,
    // so both messages are there for it however soon the watcher is back.
    auto take = [&] {
        return boost::asio::co_spawn(
                   w_.app->runtime->io(),
                   [&]() -> boost::asio::awaitable<std::shared_ptr<state::SlotGuard>> {
                       co_return std::make_shared<state::SlotGuard>(co_await state::lock_session_slot(*w_.state, a.id));
                   },
                   boost::asio::use_future)
            .get();
    };
    auto one = take();
    auto two = take();
    kick();
    auto seen = w_.shell->wait_for(1, of_type("syncState", "offline"), 20s);
    ASSERT_EQ(count_of(seen, of_type("syncState", "offline")), 1u);
    std::string error;
    for (auto& e : seen)
        if (of_type("syncState", "offline")(e.payload)) error = e.payload["error"];
    EXPECT_TRUE(error.starts_with("network error: ")) << error;
    // Two messages while it is away.
    ASSERT_TRUE(deliver(message("Meanwhile 1 " + tag, "a@example.test", "m1-" + tag + "@x")));
    ASSERT_TRUE(deliver(message("Meanwhile 2 " + tag, "b@example.test", "m2-" + tag + "@x")));
    one->release();
    two->release();
    seen = w_.shell->wait_for(1, of_type("newMail"), 30s);
    ASSERT_EQ(count_of(seen, of_type("newMail")), 1u) << describe(seen);
    EXPECT_EQ(count_of(seen, of_type("syncState", "idle")), 2u) << "idle again before the catch-up";
    size_t at = 0;
    while (!of_type("newMail")(seen[at].payload)) ++at;
    EXPECT_EQ(seen[at].payload["messages"].size(), 2u) << "one event for everything delivered meanwhile";
    ASSERT_GT(at, 0u);
    EXPECT_EQ(seen[at - 1].payload["state"], "idle");
}

TEST_F(Watcher, RenewsIdleOnTheSameConnectionWithoutAnEvent) {
    REQUIRE_PEERS();
    std::filesystem::path rawlog = std::filesystem::path(env("OSTREL_TEST_RAWLOG_DIR")) / user_;
    std::filesystem::create_directories(rawlog);
    std::filesystem::permissions(rawlog, std::filesystem::perms::all);
    settings_.watch.renewal = 1s;
    start_and_settle(account("acc-watch-3"));
    // The first watch and two renewals.
    ASSERT_TRUE(w_.shell->wait_waits(3, 30s));
    EXPECT_EQ(w_.shell->events().size(), 1u) << "renewals emit nothing";
    w_.forget("acc-watch-3");
    state::stop_watcher(*w_.state, "acc-watch-3");
    // The watcher's session is the one that examined the inbox; dovecot
    // writes its log as the bytes come.
    std::string watched;
    size_t idles = 0, dones = 0;
    for (auto until = Clock::now() + 10s; (idles < 3 || dones < 2) && Clock::now() < until;
         std::this_thread::sleep_for(100ms)) {
        for (auto& f : std::filesystem::directory_iterator(rawlog)) {
            std::string text = read_file(f.path());
            if (f.path().extension() == ".in" && text.find("EXAMINE") != std::string::npos) watched = text;
        }
        idles = dones = 0;
        for (size_t at = 0; (at = watched.find(" IDLE\r\n", at)) != std::string::npos; ++at) ++idles;
        for (size_t at = 0; (at = watched.find("DONE\r\n", at)) != std::string::npos; ++at) ++dones;
    }
    std::filesystem::remove_all(rawlog);
    EXPECT_GE(idles, 3u) << watched;
    EXPECT_GE(dones, 2u) << watched;
}

TEST_F(Watcher, AbortedWhileIdlingOrInsideTheFetchItLeavesNothingBehind) {
    REQUIRE_PEERS();
    std::string tag = std::to_string(getpid());
    std::string dir = env("OSTREL_TEST_DIR");
    int before = dovecot_connections(dir, user_);
    auto settles_at = [&](int n) {
        for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(100ms))
            if (dovecot_connections(dir, user_) == n) return true;
        return false;
    };
    start_and_settle(account("acc-watch-4"));
    EXPECT_TRUE(settles_at(before + 2)) << "its own connection and a session slot: " << dovecot_connections(dir, user_);
    state::stop_watcher(*w_.state, "acc-watch-4");
    EXPECT_TRUE(settles_at(before + 1)) << "its connection is gone: " << dovecot_connections(dir, user_);
    w_.forget("acc-watch-4");
    EXPECT_TRUE(settles_at(before)) << dovecot_connections(dir, user_);
    ASSERT_TRUE(deliver(message("Unwatched " + tag, "a@example.test", "u-" + tag + "@x")));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(w_.shell->events().size(), 1u) << "nothing after the abort";

    // Inside fetch_new_mail: both slots are busy, so it waits for one.
    auto b = account("acc-watch-5");
    start_and_settle(b);
    auto& io = w_.app->runtime->io();
    auto take = [&] {
        return boost::asio::co_spawn(
                   io,
                   [&]() -> boost::asio::awaitable<std::shared_ptr<state::SlotGuard>> {
                       co_return std::make_shared<state::SlotGuard>(co_await state::lock_session_slot(*w_.state, b.id));
                   },
                   boost::asio::use_future)
            .get();
    };
    auto one = take();
    auto two = take();
    ASSERT_TRUE(deliver(message("Held " + tag, "a@example.test", "h-" + tag + "@x")));
    std::this_thread::sleep_for(1500ms);
    state::stop_watcher(*w_.state, b.id);
    one->release();
    two->release();
    // The slot it got goes back once its one step is done.
    auto pool = state::session_pool(w_.state->sessions, b.id);
    auto released = [&] { return !pool->slots[0]->lock.is_locked() && !pool->slots[1]->lock.is_locked(); };
    for (auto until = Clock::now() + 20s; !released() && Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    }
    EXPECT_TRUE(released()) << "the slot it got is released";
    auto seen = w_.shell->events();
    EXPECT_EQ(count_of(seen, of_type("newMail")), 0u) << "nothing after the abort";
}

TEST_F(Watcher, TwoStartsAtOnceLeaveOneWatcher) {
    REQUIRE_PEERS();
    std::string tag = std::to_string(getpid());
    auto a = account("acc-watch-6");
    std::thread t1([&] { background::start_sync(*w_.app, a, settings_); });
    std::thread t2([&] { background::start_sync(*w_.app, a, settings_); });
    t1.join();
    t2.join();
    EXPECT_EQ(w_.state->watchers.with([](auto& map) { return map.size(); }), 1u);
    w_.shell->wait_for(1, of_type("syncState", "idle"), 20s);
    ASSERT_TRUE(w_.shell->wait_watching(1, 20s));
    ASSERT_TRUE(deliver(message("Once " + tag, "a@example.test", "o-" + tag + "@x")));
    auto seen = w_.shell->wait_for(1, of_type("newMail"), 20s);
    ASSERT_TRUE(w_.shell->wait_watching(seen.size(), 20s));
    EXPECT_EQ(count_of(w_.shell->events(), of_type("newMail")), 1u) << "one watcher reports it";
}

TEST_F(Watcher, StopsForGoodWithoutAPasswordOrWhenTheLoginIsRefused) {
    REQUIRE_PEERS();
    start_and_settle(account("acc-watch-7"));
    secrets::delete_password(user_);
    kick();
    auto seen = w_.shell->wait_for(1, of_type("syncState", "error"), 20s);
    ASSERT_EQ(count_of(seen, of_type("syncState", "error")), 1u);
    EXPECT_EQ(seen.back().payload["error"], "auth");
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(w_.shell->events().size(), seen.size()) << "the task has ended";

    // A password the server no longer takes.
    ASSERT_TRUE(secrets::save_password(user_, pass_));
    // The users file sits beside the mail (which may be linked elsewhere).
    std::filesystem::path users = std::filesystem::canonical(env("OSTREL_TEST_MAILDIR")).parent_path() / "users";
    std::string original = read_file(users);
    auto replace_users = [&](const std::string& text) {
        std::filesystem::path next = users.string() + ".next";
        std::ofstream(next, std::ios::trunc) << text;
        std::filesystem::permissions(next, std::filesystem::perms(0644));
        std::filesystem::rename(next, users);
    };
    start_and_settle(account("acc-watch-8"));
    std::string changed = original;
    changed.replace(changed.find(pass_), pass_.size(), "changed-" + pass_);
    replace_users(changed);
    kick();
    seen = w_.shell->wait_for(2, of_type("syncState", "error"), 20s);
    replace_users(original);
    ASSERT_EQ(count_of(seen, of_type("syncState", "error")), 2u);
    EXPECT_EQ(seen.back().payload["accountId"], "acc-watch-8");
    EXPECT_EQ(seen.back().payload["error"], "Authentication failed.");
}

TEST_F(Watcher, FailedAttemptsPauseLongerEachTimeUpToTheLongest) {
    REQUIRE_PEERS();
    // A port nobody listens on: every attempt fails at once.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    settings_.first_backoff = 50ms;
    settings_.longest_backoff = 3000ms;
    background::start_sync(*w_.app, peer_account("acc-watch-9", user_, ntohs(addr.sin_port)), settings_);
    auto seen = w_.shell->wait_for(9, of_type("syncState", "offline"), 30s);
    ASSERT_GE(seen.size(), 9u);
    EXPECT_TRUE(seen[0].payload["error"].get<std::string>().starts_with("network error: cannot connect to"))
        << seen[0].payload.dump();
    const std::chrono::milliseconds expected[] = {50ms, 100ms, 200ms, 400ms, 800ms, 1600ms, 3000ms, 3000ms};
    for (size_t i = 0; i < 8; ++i) {
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(seen[i + 1].at - seen[i].at);
        EXPECT_GE(gap, expected[i]) << "pause " << i;
    }
    // The pauses stop growing at the longest: a doubled pause after it would
    // be 6.4 s. An upper bound far from the others, so a busy machine that
    // wakes the task late does not look like a longer pause.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(seen[8].at - seen[7].at), 6000ms);
}

// Peers of this test's own, so that the shared ones keep IDLE and keep running.
TEST(WatcherOwnPeers, PollsWithoutIdleAndSurvivesARestartOfTheServer) {
    REQUIRE_PEERS();
    for (std::string variant : {"--variant no-idle", ""}) {
        char tmpl[] = "/tmp/ostrel-watch-peers-XXXXXX";
        std::string dir = mkdtemp(tmpl);
        std::filesystem::remove(dir);
        std::string script = (source_dir() / "scripts" / "test-servers").string();
        int status = -1;
        run_output(shell_quote(script) + " start " + shell_quote(dir) + " " + variant + " >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0) << "the peers did not start";
        auto var = [&](const std::string& name) {
            return run_output("set -a; . " + shell_quote(dir + "/env") + "; printf %s \"$" + name + "\"");
        };
        std::string user = var("OSTREL_TEST_USER1"), pass = var("OSTREL_TEST_PASS1");
        // The keyring is the shared peers' one, and their user has this
        // address too: its entry goes back as it was.
        auto before = secrets::read_password(user);
        ASSERT_TRUE(secrets::save_password(user, pass));
        // Its own CA: TLS is not what is tested here.
        auto a = peer_account("acc-own", user, static_cast<uint16_t>(std::stoi(var("OSTREL_TEST_IMAP_PORT"))),
                              store::Security::Plain);
        uint16_t lmtp = static_cast<uint16_t>(std::stoi(var("OSTREL_TEST_LMTP_PORT")));
        {
            WatchApp w;
            background::WatcherSettings s;
            s.first_backoff = 1s;
            s.watch.poll = 300ms;
            s.watching = w.shell->watching_hook();
            background::start_sync(*w.app, a, s);
            ASSERT_EQ(count_of(w.shell->wait_for(1, of_type("syncState", "idle"), 20s), of_type("syncState", "idle")), 1u);
            ASSERT_TRUE(w.shell->wait_watching(1, 20s)) << "the watcher never began to watch";
            if (!variant.empty()) {
                ASSERT_TRUE(Lmtp(lmtp).deliver(user, message("Polled", "a@example.test", "p@x")));
                auto seen = w.shell->wait_for(1, of_type("newMail"), 20s);
                EXPECT_EQ(count_of(seen, of_type("newMail")), 1u) << "found by NOOP polling" << describe(seen);
            } else {
                run_output(shell_quote(script) + " stop-dovecot " + shell_quote(dir), &status);
                ASSERT_EQ(status, 0);
                // Offline at least once: its attempts go on while the stop takes its time.
                auto seen = w.shell->wait_for(1, of_type("syncState", "offline"), 20s);
                ASSERT_GE(count_of(seen, of_type("syncState", "offline")), 1u) << describe(seen);
                // Delivered while the server is down: straight into the maildir.
                std::filesystem::path inbox_new = std::filesystem::path(var("OSTREL_TEST_MAILDIR")) / user / "new";
                std::filesystem::create_directories(inbox_new);
                std::ofstream(inbox_new / "1700000000.M1P1.ostrel") << message("While down", "a@example.test", "d@x");
                std::filesystem::permissions(inbox_new / "1700000000.M1P1.ostrel", std::filesystem::perms::all);
                run_output(shell_quote(script) + " start-dovecot " + shell_quote(dir), &status);
                ASSERT_EQ(status, 0);
                seen = w.shell->wait_for(1, of_type("newMail"), 40s);
                ASSERT_EQ(count_of(seen, of_type("newMail")), 1u) << describe(seen);
                EXPECT_EQ(seen.back().payload["messages"][0]["subject"], "While down");
                EXPECT_EQ(count_of(seen, of_type("syncState", "idle")), 2u) << describe(seen);
            }
        }
        if (before) (void)secrets::save_password(user, *before);
        else secrets::delete_password(user);
        run_output(shell_quote(script) + " stop " + shell_quote(dir) + " >/dev/null 2>&1");
    }
}

// What dovecot cannot be made to do: UIDs at the top of their range, and a
// server that answers "n:*" with its highest UID below n (RFC 3501 section 6.4.8).
TEST(WatcherFetch, NothingAboveTheBaselineIsNothingNew) {
    REQUIRE_PEERS();  // the keyring
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1] hi\r\n")
        .expect_prefix("P1 LOGIN ")
        .send("P1 OK [CAPABILITY IMAP4rev1 ESEARCH] in\r\n")
        .expect_line("P2 SELECT \"INBOX\"")
        .send("* 3 EXISTS\r\nP2 OK [READ-WRITE] done\r\n")
        .expect_line("P3 UID SEARCH RETURN (ALL) UID 4294967295:* UNDELETED")
        .send("* ESEARCH (TAG \"P3\") UID ALL 4294967295\r\nP3 OK done\r\n")
        .expect_line("P4 NOOP")
        .send("P4 OK\r\n")
        .expect_line("P5 UID SEARCH RETURN (ALL) UID 11:* UNDELETED")
        .send("* ESEARCH (TAG \"P5\") UID ALL 10\r\nP5 OK done\r\n");
    server.start();
    WatchApp w;
    auto a = peer_account("acc-fake", "fake-top@ostrel.test", server.port(), store::Security::Plain);
    ASSERT_TRUE(secrets::save_password(a.email, "pw"));
    background::WatcherTask task{*w.app, w.state, a, {},
                                 std::make_shared<state::WatcherHandle>(w.app->runtime->io().get_executor())};
    auto fetch = [&](uint32_t baseline) {
        return boost::asio::co_spawn(
                   w.app->runtime->io(),
                   [&task, baseline]() -> boost::asio::awaitable<std::optional<uint32_t>> {
                       co_return co_await background::fetch_new_mail(task, baseline);
                   },
                   boost::asio::use_future)
            .get();
    };
    EXPECT_EQ(fetch(4294967295u), std::nullopt);
    EXPECT_EQ(fetch(10), std::nullopt);
    EXPECT_TRUE(server.wait(5s));
    EXPECT_EQ(server.failure(), std::nullopt);
    EXPECT_TRUE(w.shell->events().empty());
    secrets::delete_password(a.email);
}

// A server that renumbers its inbox between two connections (a restore, a
// rebuilt index: a new UIDVALIDITY, RFC 3501 section 2.3.1.1). The three
// messages there after the change are not new, though their UIDs are above
// the old baseline; the next delivery is. Every connection of the server
// drops with its restart, the session slot's too.
TEST(WatcherUidValidity, ANewUidValidityStartsTheBaselineAtItsUidNextAndReportsNothingOld) {
    REQUIRE_PEERS();  // the keyring
    const std::string greeting = "* OK [CAPABILITY IMAP4rev1 IDLE] hi\r\n";
    const std::string logged_in = "P1 OK [CAPABILITY IMAP4rev1 IDLE ESEARCH] in\r\n";
    const std::string body = "hello";
    FakeServer server;
    // The watcher's first connection: an empty inbox, then the restart.
    server.send(greeting)
        .expect_prefix("P1 LOGIN ")
        .send(logged_in)
        .expect_line("P2 EXAMINE \"INBOX\"")
        .send("* 0 EXISTS\r\n* OK [UIDVALIDITY 100] ok\r\n* OK [UIDNEXT 1] ok\r\nP2 OK [READ-ONLY] done\r\n")
        .expect_line("P3 IDLE")
        .send("+ idling\r\n")
        .close()
        // The session slot reads the first baseline.
        .next_connection()
        .send(greeting)
        .expect_prefix("P1 LOGIN ")
        .send(logged_in)
        .expect_line("P2 SELECT \"INBOX\"")
        .send("* 0 EXISTS\r\n* OK [UIDVALIDITY 100] ok\r\n* OK [UIDNEXT 1] ok\r\nP2 OK [READ-WRITE] done\r\n")
        .expect_line("P3 UID SEARCH RETURN (ALL) UNDELETED")
        .send("* ESEARCH (TAG \"P3\") UID\r\nP3 OK done\r\n")
        .close()
        // The watcher after the restart: three messages renumbered 1 to 3.
        .next_connection()
        .send(greeting)
        .expect_prefix("P1 LOGIN ")
        .send(logged_in)
        .expect_line("P2 EXAMINE \"INBOX\"")
        .send("* 3 EXISTS\r\n* OK [UIDVALIDITY 200] ok\r\n* OK [UIDNEXT 4] ok\r\nP2 OK [READ-ONLY] done\r\n")
        .expect_line("P3 IDLE")
        .send("+ idling\r\n* 4 EXISTS\r\n")
        .expect_line("DONE")
        .send("P3 OK idle done\r\n")
        .expect_line("P4 IDLE")
        .send("+ idling\r\n")
        // The slot again, on a new connection, for the one new message.
        .next_connection()
        .send(greeting)
        .expect_prefix("P1 LOGIN ")
        .send(logged_in)
        .expect_line("P2 SELECT \"INBOX\"")
        .send("* 4 EXISTS\r\n* OK [UIDVALIDITY 200] ok\r\n* OK [UIDNEXT 5] ok\r\nP2 OK [READ-WRITE] done\r\n")
        .expect_line("P3 UID SEARCH RETURN (ALL) UID 4:* UNDELETED")
        .send("* ESEARCH (TAG \"P3\") UID ALL 4\r\nP3 OK done\r\n")
        .expect_line("P4 UID FETCH 4 (" + std::string(pevo_core::imap::kSummaryItems) + ")")
        .send("* 4 FETCH (UID 4 FLAGS () INTERNALDATE \"03-Jun-2025 10:00:00 +0000\" RFC822.SIZE 300 ENVELOPE "
              "(\"Tue, 3 Jun 2025 10:00:00 +0000\" \"Fresh\" ((\"Ann\" NIL \"ann\" \"x.org\")) NIL NIL NIL NIL NIL "
              "NIL \"<fresh@x>\") BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL))\r\n"
              "P4 OK done\r\n")
        .expect_line("P5 UID FETCH 4 (UID BODY.PEEK[TEXT]<0.2048>)")
        .send("* 4 FETCH (UID 4 BODY[TEXT]<0> {" + std::to_string(body.size()) + "}\r\n" + body +
              ")\r\nP5 OK done\r\n");
    server.start();

    // Before the application, which may still call the hook while it stops.
    std::mutex mu;
    std::vector<std::optional<uint32_t>> baselines;
    WatchApp w;
    auto a = peer_account("acc-renumbered", "renumbered@ostrel.test", server.port(), store::Security::Plain);
    ASSERT_TRUE(secrets::save_password(a.email, "pw"));
    background::WatcherSettings s;
    s.first_backoff = 50ms;
    s.watching = [&](std::optional<uint32_t> b) {
        std::lock_guard lock(mu);
        baselines.push_back(b);
    };
    background::start_sync(*w.app, a, s);
    auto seen = w.shell->wait_for(1, of_type("newMail"), 30s);
    // Every script played through: the watcher is idling again, after every event.
    EXPECT_TRUE(server.wait(30s));
    EXPECT_EQ(server.failure(), std::nullopt);
    seen = w.shell->events();
    ASSERT_EQ(count_of(seen, of_type("newMail")), 1u);
    for (const auto& e : seen)
        if (of_type("newMail")(e.payload)) {
            ASSERT_EQ(e.payload["messages"].size(), 1u) << e.payload.dump();
            EXPECT_EQ(e.payload["messages"][0]["uid"], 4u);
            EXPECT_EQ(e.payload["messages"][0]["subject"], "Fresh");
        }
    EXPECT_EQ(count_of(seen, of_type("syncState", "idle")), 2u);
    EXPECT_EQ(count_of(seen, of_type("syncState", "offline")), 1u);
    EXPECT_EQ(count_of(seen, of_type("folderChanged")), 0u);
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(baselines, (std::vector<std::optional<uint32_t>>{0u, 3u, 4u}));
    }
    state::stop_watcher(*w.state, a.id);
    secrets::delete_password(a.email);
}
