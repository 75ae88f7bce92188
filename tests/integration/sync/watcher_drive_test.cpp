// The inbox watcher of the real client, run by scripts/drive on a data folder
// with one stored account: what reaches the main window when mail is
// delivered, that the message list then holds it, that two sign-ins of one
// address at once leave one watcher, and that removing the account leaves no
// connection behind (dovecot's "doveadm who").
#include <gtest/gtest.h>

#include <thread>

#include "tests/integration/accounts/drive_session.h"
#include "tests/integration/sync/watch_support.h"

using namespace ostrel_test;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::function<bool(const ordered_json&)> mail_event(std::string type, std::string state = "") {
    return [type, state](const ordered_json& l) {
        if (l.value("event", "") != "mail-event" || l.value("window", "") != "main") return false;
        const auto& p = l["payload"];
        return p.value("type", "") == type && (state.empty() || p.value("state", "") == state);
    };
}

size_t count(const std::vector<ordered_json>& events, const std::function<bool(const ordered_json&)>& m) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), m));
}

}  // namespace

TEST(WatcherDrive, NewMailReachesTheWindowAndTheListAndLeavesWithTheAccount) {
    if (env("OSTREL_TEST_IMAP_PORT").empty()) GTEST_SKIP() << "run through scripts/with-test-servers";
    std::string user = env("OSTREL_TEST_USER1"), pass = env("OSTREL_TEST_PASS1");
    std::string dir = env("OSTREL_TEST_DIR");
    std::string tag = std::to_string(getpid());
    int before = dovecot_connections(dir, user);
    AccountFolder account(user, pass, env("OSTREL_TEST_IMAP_PORT"));
    SessionLogs logs(user);
    DriveSession drive(account.data);
    ASSERT_TRUE(drive.started());
    ASSERT_TRUE(drive.wait_for_event(mail_event("syncState", "idle"), 30s)) << "the watcher never connected";
    ASSERT_TRUE(logs.wait_idling(1, 30s)) << "the watcher never began to watch";
    (void)drive.call("list_accounts");
    EXPECT_EQ(count(drive.events(), mail_event("syncState")), 1u);
    EXPECT_EQ(drive.events().size(), 1u) << "nothing but idle on the first connection";

    std::string m = "From: Drive Sender <drive-" + tag + "@example.test>\r\nTo: " + user +
                    "\r\nSubject: Driven " + tag +
                    "\r\nDate: Wed, 04 Jun 2025 08:30:00 +0200\r\nMessage-ID: <drive-" + tag +
                    "@x>\r\n\r\nDriven body.\r\n";
    ASSERT_TRUE(Lmtp(static_cast<uint16_t>(std::stoi(env("OSTREL_TEST_LMTP_PORT")))).deliver(user, m));
    auto news = drive.wait_for_event(mail_event("newMail"), 30s);
    ASSERT_TRUE(news) << "no newMail";
    const auto& payload = (*news)["payload"];
    EXPECT_EQ(payload["accountId"], account.id);
    ASSERT_EQ(payload["messages"].size(), 1u);
    // The list the window reloads holds the same record.
    auto listed = drive.call("list_messages", {{"accountId", account.id}, {"folder", "INBOX"}, {"limit", 1}});
    ASSERT_TRUE(listed && listed->contains("ok")) << (listed ? listed->dump() : "no answer");
    ASSERT_EQ((*listed)["ok"].size(), 1u);
    EXPECT_EQ(json::parse(payload["messages"][0].dump()), json::parse((*listed)["ok"][0].dump()));
    EXPECT_EQ(payload["messages"][0]["subject"], "Driven " + tag);

    // Two sign-ins of the address at once: the second start aborts the first.
    std::string line = drive_line("main", "add_account", {{"email", user}, {"password", pass}});
    auto first = drive.send(line + line, 60s);
    ASSERT_TRUE(first && first->contains("ok")) << (first ? first->dump() : "no answer");
    auto second = drive.send("", 60s);
    ASSERT_TRUE(second && second->contains("ok")) << (second ? second->dump() : "no answer");
    std::this_thread::sleep_for(3s);  // the new watcher connects and reads its baseline
    std::string id = (*second)["ok"].value("id", account.id);
    std::string again = m;
    again.replace(again.find("Driven "), 7, "Again ");
    ASSERT_TRUE(Lmtp(static_cast<uint16_t>(std::stoi(env("OSTREL_TEST_LMTP_PORT")))).deliver(user, again));
    auto is_again = [&](const ordered_json& l) {
        return mail_event("newMail")(l) && l["payload"]["messages"][0].value("subject", "") == "Again " + tag;
    };
    ASSERT_TRUE(drive.wait_for_event(is_again, 30s)) << "no newMail after the sign-ins";
    std::this_thread::sleep_for(2s);
    (void)drive.call("list_accounts");
    EXPECT_EQ(count(drive.events(), is_again), 1u) << "one watcher reports it";

    auto removed = drive.call("remove_account", {{"accountId", id}});
    ASSERT_TRUE(removed && removed->contains("ok")) << (removed ? removed->dump() : "no answer");
    bool gone = false;
    for (auto until = Clock::now() + 10s; !gone && Clock::now() < until; std::this_thread::sleep_for(200ms))
        gone = dovecot_connections(dir, user) == before;
    EXPECT_TRUE(gone) << "connections left: " << dovecot_connections(dir, user) - before;
    EXPECT_EQ(drive.finish(), 0);
}
