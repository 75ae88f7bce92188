// The driver killed (SIGKILL) at chosen commands of its background work, by
// relays of the test's own between it and the peers' dovecot and SMTP
// server, then started again on the same data folder: a scheduled message
// goes out at most once and ends with one Sent copy, or comes back as an
// ordinary draft that may have been sent; a snooze never leaves a message in
// Snoozed without its time. What the servers hold is read with the
// independent IMAP client, the maildirs and the SMTP server's outbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>

#include "core/compose.h"
#include "tests/integration/accounts/drive_session.h"
#include "tests/integration/mailbox/mailbox_support.h"
#include "tests/integration/schedule/kill_relay.h"

using namespace ostrel_test;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// The line without its IMAP tag.
std::string command_of(const std::string& line) {
    auto sp = line.find(' ');
    return sp == std::string::npos ? line : line.substr(sp + 1);
}

// Points the stored account at the relays, in plain text so that they read
// the commands (both allow it on 127.0.0.1).
void through(const AccountFolder& account, int imap_port, int smtp_port) {
    auto accounts = json::parse(read_file(account.data / "accounts.json"));
    accounts[0]["imap"]["port"] = imap_port;
    accounts[0]["imap"]["security"] = "plain";
    accounts[0]["smtp"]["port"] = smtp_port;
    accounts[0]["smtp"]["security"] = "plain";
    std::ofstream(account.data / "accounts.json", std::ios::trunc) << accounts.dump(2);
}

std::vector<std::string> files_with(const fs::path& root, const std::string& needle,
                                    const std::function<bool(const fs::path&)>& take) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file() && take(it->path()))
            if (auto text = read_file(it->path()); text.find(needle) != std::string::npos) out.push_back(text);
    return out;
}

std::vector<std::string> outbox_with(const std::string& needle) {
    return files_with(env("OSTREL_TEST_SMTP_OUTBOX"), needle, [](const fs::path& p) { return p.extension() == ".eml"; });
}

// Messages of one maildir folder ("Sent" or "Drafts") holding `needle`.
std::vector<std::string> folder_with(const std::string& user, const std::string& folder, const std::string& needle) {
    fs::path root = fs::path(env("OSTREL_TEST_MAILDIR")) / user.substr(0, user.find('@'));
    if (!fs::exists(root)) root = fs::path(env("OSTREL_TEST_MAILDIR")) / user;
    return files_with(root, needle, [&](const fs::path& p) {
        auto dir = p.parent_path();
        if (dir.filename() != "cur" && dir.filename() != "new") return false;
        auto name = dir.parent_path().filename().string();
        return name == folder || name == "." + folder || name == ".INBOX." + folder;
    });
}

// A header field's value; maildir files hold LF line ends, the outbox CRLF.
std::string header(const std::string& message, const std::string& name) {
    std::string m = "\n" + message;
    auto at = m.find("\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 3;
    return m.substr(at, m.find_first_of("\r\n", at) - at);
}

bool is_mail_event(const ordered_json& l, const std::string& type) {
    return l.value("event", "") == "mail-event" && l["payload"].value("type", "") == type;
}

class Crash : public ::testing::Test {
protected:
    void SetUp() override {
        if (env("OSTREL_TEST_IMAP_PORT").empty()) GTEST_SKIP() << "run through scripts/with-test-servers";
        setenv("PEVO_SERVER_URL", "http://192.0.2.1", 1);  // no heartbeat traffic
        static int n = 0;
        token_ = "crash" + std::to_string(getpid()) + "x" + std::to_string(++n);
    }

    std::string token_;
};

}  // namespace

// Killed after the SMTP server took the message and before its Sent copy,
// after the Sent copy and before the draft's removal, or in the SMTP
// transaction itself (before the message went, but the client cannot know).
TEST_F(Crash, AScheduledMessageGoesOutAtMostOnce) {
    const std::string alice = env("OSTREL_TEST_USER1"), bob = env("OSTREL_TEST_USER2");
    struct Case {
        const char* name;
        bool on_smtp;
        std::function<bool(const std::string&)> cue;
        size_t in_outbox;
    };
    const Case cases[] = {
        {"before the Sent copy", false,
         [](const std::string& l) { return command_of(l).starts_with("APPEND ") && l.find("Sent") != std::string::npos; },
         1},
        {"before the draft's removal", false,
         [](const std::string& l) {
             return command_of(l).starts_with("UID STORE ") && l.find("+FLAGS.SILENT (\\Deleted)") != std::string::npos;
         },
         1},
        {"in the SMTP transaction", true, [](const std::string& l) { return l == "DATA"; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string subject = "Later " + token_ + " " + std::to_string(&c - cases);
        Peer peer(alice, env("OSTREL_TEST_PASS1"));
        // Only this case's draft is scheduled: another's Sent copy would meet the cue.
        std::vector<uint32_t> old;
        const json drafts_before = peer.flags("Drafts");
        for (auto it = drafts_before.begin(); it != drafts_before.end(); ++it)
            old.push_back(static_cast<uint32_t>(std::stoul(it.key())));
        if (!old.empty()) peer.expunge("Drafts", old);
        {
            pevo_core::compose::Outgoing m;
            m.to = {pevo_core::Address{"Bob", bob}};
            m.subject = subject;
            m.text = "Body of " + subject;
            m.send_at = pevo_core::compose::to_rfc3339(std::chrono::system_clock::now() - 1min);
            auto draft = pevo_core::compose::compose_draft(pevo_core::Address{"Alice", alice}, m);
            ASSERT_TRUE(draft.has_value());
            ASSERT_NE(peer.append("Drafts", draft->raw, "(\\Seen \\Draft)"), 0u);
        }
        auto never = [](const std::string&, const std::vector<std::string>&) { return false; };
        auto cue = [&](const std::string& l, const std::vector<std::string>&) { return c.cue(l); };
        KillRelay imap(std::stoi(env("OSTREL_TEST_IMAP_PORT")), c.on_smtp ? KillRelay::Cue(never) : KillRelay::Cue(cue));
        KillRelay smtp(std::stoi(env("OSTREL_TEST_SMTP_PORT")), c.on_smtp ? KillRelay::Cue(cue) : KillRelay::Cue(never));
        AccountFolder account(alice, env("OSTREL_TEST_PASS1"), env("OSTREL_TEST_IMAP_PORT"));
        through(account, imap.port(), smtp.port());
        KillRelay& killer = c.on_smtp ? smtp : imap;
        {
            // The scheduler's first pass starts with the driver.
            DriveSession drive(account.data);
            killer.aim(drive.pid());
            ASSERT_TRUE(killer.wait_fired(120s)) << "the relay never saw its cue";
            EXPECT_NE(drive.finish(), 0) << "killed, not ended";
        }
        EXPECT_EQ(outbox_with(subject).size(), c.in_outbox) << "what went out before the kill";

        std::optional<ordered_json> told;
        {
            DriveSession drive(account.data);
            told = drive.wait_for_event(
                [](const ordered_json& l) { return is_mail_event(l, "scheduledSent") || is_mail_event(l, "scheduledFailed"); },
                120s);
            EXPECT_EQ(drive.finish(), 0);
        }
        ASSERT_TRUE(told) << "the second run said nothing of the draft";
        const auto sent_copies = folder_with(alice, "Sent", subject);
        const auto drafts = folder_with(alice, "Drafts", subject);
        const auto out = outbox_with(subject);
        EXPECT_EQ(out.size(), c.in_outbox) << "sent again after the start";
        if (c.in_outbox == 1) {
            EXPECT_EQ((*told)["payload"]["type"], "scheduledSent");
            ASSERT_EQ(sent_copies.size(), 1u) << "one Sent copy";
            ASSERT_EQ(out.size(), 1u);
            EXPECT_NE(header(out[0], "Message-ID"), "");
            EXPECT_EQ(header(sent_copies[0], "Message-ID"), header(out[0], "Message-ID"));
            EXPECT_TRUE(drafts.empty()) << "the scheduled draft is gone";
        } else {
            EXPECT_EQ((*told)["payload"]["type"], "scheduledFailed");
            EXPECT_NE((*told)["payload"].value("message", "").find("may have been sent"), std::string::npos)
                << told->dump();
            EXPECT_TRUE(sent_copies.empty());
            ASSERT_EQ(drafts.size(), 1u) << "back as one ordinary draft";
            EXPECT_EQ(drafts[0].find("X-Ovelta-Send-At"), std::string::npos);
        }
    }
}

// The road of one snooze, read from a run that is not killed, then the
// driver killed at each of its commands in turn: every message is in the
// source folder or in Snoozed, and every one in Snoozed carries its time.
TEST_F(Crash, ASnoozeKilledAtAnyCommandNeverStrandsAMessage) {
    const std::string user = env("OSTREL_TEST_USER2"), password = env("OSTREL_TEST_PASS2");
    Peer peer(user, password);
    const std::string source = "snz-crash-" + token_;
    const std::string keyword = "$snz_" + std::to_string(std::chrono::duration_cast<std::chrono::minutes>(
                                                             (std::chrono::sys_days{std::chrono::year{2036} / 3 / 1} +
                                                              std::chrono::hours{8} + std::chrono::minutes{15})
                                                                 .time_since_epoch())
                                                             .count());
    auto put = [&](const std::string& subject, const std::string& flags) {
        return peer.append(source, simple_message(subject, "x@x.test", "Tue, 03 Jun 2025 10:00:00 +0000"), flags);
    };
    // The snooze's own commands on whichever session carries it, numbered
    // from its SELECT of the source folder to the removal of the older time,
    // its last. The session may carry the watcher's or the scheduler's work
    // before and after (whichever takes a free slot first), and NAMESPACE is
    // asked once per connection, so it is sent only when no folder list came
    // before on that session; nothing has changed on the server by then.
    auto is_last = [](const std::string& c) {
        return c.starts_with("UID STORE ") && c.ends_with(" -FLAGS.SILENT ($snz_100)");
    };
    auto snooze_step = [&](const std::string& l, const std::vector<std::string>& earlier) -> std::optional<size_t> {
        const std::string select = "SELECT \"" + source + "\"";
        auto begin = std::find_if(earlier.begin(), earlier.end(),
                                  [&](const std::string& e) { return command_of(e) == select; });
        if (begin == earlier.end()) return command_of(l) == select ? std::optional<size_t>(0) : std::nullopt;
        if (command_of(l) == "NAMESPACE") return std::nullopt;
        size_t step = 0;
        for (auto it = begin; it != earlier.end(); ++it) {
            const std::string c = command_of(*it);
            if (is_last(c)) return std::nullopt;
            if (c != "NAMESPACE") ++step;
        }
        return step;
    };
    // One message carries an older time, so that the road ends with its removal.
    // The snooze's commands the relay saw, up to the one it was cued on.
    auto run = [&](std::optional<size_t> kill_at) -> std::vector<std::string> {
        peer.remove("Snoozed");
        peer.remove(source);
        peer.create("Snoozed");
        peer.create(source);
        uint32_t a = put("crash a", ""), b = put("crash b", "($snz_100)");
        std::vector<std::string> road;
        KillRelay relay(std::stoi(env("OSTREL_TEST_IMAP_PORT")), [&](const std::string& l, const std::vector<std::string>& e) {
            auto step = snooze_step(l, e);
            if (step) road.push_back(command_of(l));
            return step && step == kill_at;
        });
        AccountFolder account(user, password, env("OSTREL_TEST_IMAP_PORT"));
        through(account, relay.port(), std::stoi(env("OSTREL_TEST_SMTP_PORT")));
        {
            DriveSession drive(account.data);
            relay.aim(drive.pid());
            const json args = {{"accountId", account.id}, {"folder", source}, {"uids", {a, b}},
                               {"until", "2036-03-01T08:15:00Z"}};
            if (kill_at) {
                EXPECT_TRUE(drive.post("snooze_messages", args));
                EXPECT_TRUE(relay.wait_fired(120s)) << "the relay never saw its cue";
                EXPECT_NE(drive.finish(), 0);
            } else {
                EXPECT_EQ(drive.call("snooze_messages", args), (ordered_json{{"ok", nullptr}}));
                EXPECT_EQ(drive.finish(), 0);
            }
        }
        return road;
    };

    const auto road = run(std::nullopt);
    ASSERT_GE(road.size(), 6u);
    ASSERT_TRUE(is_last(road.back())) << "the road ends with the removal of the older time";
    EXPECT_NE(std::find_if(road.begin(), road.end(), [](const std::string& c) { return c.starts_with("UID MOVE"); }),
              road.end());
    for (size_t k = 0; k < road.size(); ++k) {
        SCOPED_TRACE("killed at " + road[k]);
        const auto taken = run(k);
        EXPECT_EQ(taken, std::vector<std::string>(road.begin(), road.begin() + static_cast<std::ptrdiff_t>(k) + 1))
            << "another road than the recorded one";
        const json snoozed = peer.flags("Snoozed"), left = peer.flags(source);
        EXPECT_EQ(snoozed.size() + left.size(), 2u) << snoozed.dump() << " " << left.dump();
        for (const auto& [uid, flags] : snoozed.items())
            EXPECT_NE(std::find(flags.begin(), flags.end(), keyword), flags.end())
                << "in Snoozed without its time: " << flags.dump();
    }
    peer.remove(source);
    peer.remove("Snoozed");
}
