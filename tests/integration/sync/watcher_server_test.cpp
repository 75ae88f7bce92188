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
    }
    void TearDown() override {
        if (!user_.empty()) (void)secrets::save_password(user_, pass_);
    }

    store::AccountRecord account(const std::string& id) { return peer_account(id, user_, port_of("OSTREL_TEST_IMAP_PORT")); }

    // Started, connected, and given time to read its baseline.
    void start_and_settle(const store::AccountRecord& a) {
        background::start_sync(*w_.app, a, settings_);
        auto seen = w_.shell->wait_for(1, of_type("syncState", "idle"), 20s);
        ASSERT_EQ(count_of(seen, of_type("syncState", "idle")), 1u) << "no idle state";
        std::this_thread::sleep_for(1500ms);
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
    std::this_thread::sleep_for(1s);
    seen = w_.shell->events();
    EXPECT_EQ(count_of(seen, of_type("newMail")), 2u);
    EXPECT_EQ(count_of(seen, of_type("folderChanged")), 1u);
    EXPECT_EQ(seen.back().payload.dump(), R"({"accountId":"acc-watch-1","folder":"INBOX","type":"folderChanged"})");
}

TEST_F(Watcher, AfterAKickItGoesOfflineComesBackAndCatchesUp) {
    REQUIRE_PEERS();
    settings_.first_backoff = 3s;
    std::string tag = std::to_string(getpid());
    start_and_settle(account("acc-watch-2"));
    kick();
    auto seen = w_.shell->wait_for(1, of_type("syncState", "offline"), 20s);
    ASSERT_EQ(count_of(seen, of_type("syncState", "offline")), 1u);
    std::string error;
    for (auto& e : seen)
        if (of_type("syncState", "offline")(e.payload)) error = e.payload["error"];
    EXPECT_TRUE(error.starts_with("network error: ")) << error;
    // Two messages while it waits to reconnect.
    ASSERT_TRUE(deliver(message("Meanwhile 1 " + tag, "a@example.test", "m1-" + tag + "@x")));
    ASSERT_TRUE(deliver(message("Meanwhile 2 " + tag, "b@example.test", "m2-" + tag + "@x")));
    seen = w_.shell->wait_for(1, of_type("newMail"), 30s);
    ASSERT_EQ(count_of(seen, of_type("newMail")), 1u);
    EXPECT_EQ(count_of(seen, of_type("syncState", "idle")), 2u) << "idle again before the catch-up";
    EXPECT_EQ(seen.back().payload["messages"].size(), 2u) << "one event for everything delivered meanwhile";
    EXPECT_EQ(seen[seen.size() - 2].payload["state"], "idle");
}

TEST_F(Watcher, RenewsIdleOnTheSameConnectionWithoutAnEvent) {
    REQUIRE_PEERS();
    std::filesystem::path rawlog = std::filesystem::path(env("OSTREL_TEST_RAWLOG_DIR")) / user_;
    std::filesystem::create_directories(rawlog);
    std::filesystem::permissions(rawlog, std::filesystem::perms::all);
    settings_.watch.renewal = 1s;
    start_and_settle(account("acc-watch-3"));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(w_.shell->events().size(), 1u) << "renewals emit nothing";
    w_.forget("acc-watch-3");
    state::stop_watcher(*w_.state, "acc-watch-3");
    std::this_thread::sleep_for(500ms);
    // The watcher's session is the one that examined the inbox.
    std::string watched;
    for (auto& f : std::filesystem::directory_iterator(rawlog)) {
        std::string text = read_file(f.path());
        if (f.path().extension() == ".in" && text.find("EXAMINE") != std::string::npos) watched = text;
    }
    std::filesystem::remove_all(rawlog);
    size_t idles = 0, dones = 0;
    for (size_t at = 0; (at = watched.find(" IDLE\r\n", at)) != std::string::npos; ++at) ++idles;
    for (size_t at = 0; (at = watched.find("DONE\r\n", at)) != std::string::npos; ++at) ++dones;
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
    std::this_thread::sleep_for(1500ms);
    auto seen = w_.shell->events();
    EXPECT_EQ(count_of(seen, of_type("newMail")), 0u) << "nothing after the abort";
    auto pool = state::session_pool(w_.state->sessions, b.id);
    EXPECT_FALSE(pool->slots[0]->lock.is_locked()) << "the slot it got is released";
    EXPECT_FALSE(pool->slots[1]->lock.is_locked());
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
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(deliver(message("Once " + tag, "a@example.test", "o-" + tag + "@x")));
    w_.shell->wait_for(1, of_type("newMail"), 20s);
    std::this_thread::sleep_for(1500ms);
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
        EXPECT_LT(gap, expected[i] * 3 / 2 + 400ms) << "pause " << i;
    }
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
            background::start_sync(*w.app, a, s);
            ASSERT_EQ(count_of(w.shell->wait_for(1, of_type("syncState", "idle"), 20s), of_type("syncState", "idle")), 1u);
            std::this_thread::sleep_for(1500ms);
            if (!variant.empty()) {
                ASSERT_TRUE(Lmtp(lmtp).deliver(user, message("Polled", "a@example.test", "p@x")));
                auto seen = w.shell->wait_for(1, of_type("newMail"), 20s);
                EXPECT_EQ(count_of(seen, of_type("newMail")), 1u) << "found by NOOP polling";
            } else {
                run_output(shell_quote(script) + " stop-dovecot " + shell_quote(dir), &status);
                ASSERT_EQ(status, 0);
                auto seen = w.shell->wait_for(1, of_type("syncState", "offline"), 20s);
                ASSERT_EQ(count_of(seen, of_type("syncState", "offline")), 1u);
                // Delivered while the server is down: straight into the maildir.
                std::filesystem::path inbox_new = std::filesystem::path(var("OSTREL_TEST_MAILDIR")) / user / "new";
                std::filesystem::create_directories(inbox_new);
                std::ofstream(inbox_new / "1700000000.M1P1.ostrel") << message("While down", "a@example.test", "d@x");
                std::filesystem::permissions(inbox_new / "1700000000.M1P1.ostrel", std::filesystem::perms::all);
                run_output(shell_quote(script) + " start-dovecot " + shell_quote(dir), &status);
                ASSERT_EQ(status, 0);
                seen = w.shell->wait_for(1, of_type("newMail"), 40s);
                ASSERT_EQ(count_of(seen, of_type("newMail")), 1u);
                EXPECT_EQ(seen.back().payload["messages"][0]["subject"], "While down");
                EXPECT_EQ(count_of(seen, of_type("syncState", "idle")), 2u);
            }
        }
        secrets::delete_password(user);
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
