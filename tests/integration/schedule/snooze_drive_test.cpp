// snooze_messages and unsnooze_messages through scripts/drive against the
// peers' dovecot, checked with the independent IMAP client: the keyword of
// the quarter hour, the Snoozed folder made on first use, re-snoozing in
// place, folders that refuse the keyword before and after the move, a server
// without MOVE and UIDPLUS, and a connection lost right after the move or
// the keyword's STORE. Snooze times lie in the future, so the driver's own
// scheduler never wakes what a case snoozed.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>

#include "tests/integration/accounts/drive_session.h"
#include "tests/integration/mailbox/mailbox_support.h"
#include "tests/integration/schedule/cut_relay.h"

using namespace ostrel_test;
using namespace std::chrono;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Unix minutes of a UTC time, as the keyword's number.
int64_t minutes_at(year_month_day day, hours h, minutes m) {
    return duration_cast<minutes>((sys_days{day} + h + m).time_since_epoch()).count();
}
const int64_t kQuarter = minutes_at(year{2036} / 3 / 1, hours{8}, minutes{15});

std::string kw(int64_t minutes) { return "$snz_" + std::to_string(minutes); }

std::vector<std::string> snooze_keywords(const json& flags) {
    std::vector<std::string> out;
    for (const auto& f : flags) {
        std::string s = f.get<std::string>();
        if (s.size() > 5 && (s.rfind("$snz_", 0) == 0 || s.rfind("$SNZ_", 0) == 0)) out.push_back(s);
    }
    return out;
}

bool has(const json& flags, const std::string& flag) {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::set<uint32_t> uids_of(const json& flags) {
    std::set<uint32_t> out;
    for (auto it = flags.begin(); it != flags.end(); ++it) out.insert(static_cast<uint32_t>(std::stoul(it.key())));
    return out;
}

ordered_json error_of(const std::string& code, const std::string& message) {
    return ordered_json{{"error", {{"code", code}, {"message", message}}}};
}

class Snooze : public ::testing::Test {
protected:
    void SetUp() override {
        if (env("OSTREL_TEST_IMAP_PORT").empty()) GTEST_SKIP() << "run through scripts/with-test-servers";
        setenv("PEVO_SERVER_URL", "http://192.0.2.1", 1);  // no heartbeat traffic
        user_ = env("OSTREL_TEST_USER2");
        peer_ = std::make_unique<Peer>(user_, env("OSTREL_TEST_PASS2"));
        peer_->remove("Snoozed");
        source_ = "snz-src-" + std::to_string(getpid()) + "-" + std::to_string(++counter_);
        peer_->create(source_);
    }
    void TearDown() override {
        if (!peer_) return;
        peer_->remove(source_);
        peer_->remove("Snoozed");
    }

    uint32_t put(const std::string& folder, const std::string& subject, const std::string& flags = "") {
        return peer_->append(folder, simple_message(subject, "x@x.test", "Tue, 03 Jun 2025 10:00:00 +0000"), flags);
    }
    std::optional<ordered_json> snooze(DriveSession& drive, const std::string& folder, std::vector<uint32_t> uids,
                                       const std::string& until, const std::string& id = "acc-mailbox") {
        return drive.call("snooze_messages", {{"accountId", id}, {"folder", folder}, {"uids", uids}, {"until", until}});
    }

    std::string user_;
    std::unique_ptr<Peer> peer_;
    std::string source_;
    static inline int counter_ = 0;
};

}  // namespace

TEST_F(Snooze, FromInboxIntoANewSnoozedFolderWithTheQuarterHour) {
    uint32_t a = put("INBOX", "snooze a"), b = put("INBOX", "snooze b"), c = put("INBOX", "snooze c");
    AccountFolder account(user_, env("OSTREL_TEST_PASS2"), env("OSTREL_TEST_IMAP_PORT"));
    DriveSession drive(account.data);
    auto before = drive.call("list_folders", {{"accountId", account.id}});
    ASSERT_TRUE(before && before->contains("ok"));
    for (const auto& f : (*before)["ok"]) EXPECT_NE(f["path"], "Snoozed");

    // A UID that is not in the folder is left out.
    EXPECT_EQ(snooze(drive, "INBOX", {a, b, 4000000000u}, "2036-03-01T08:15:00Z"), (ordered_json{{"ok", nullptr}}));
    EXPECT_EQ(snooze(drive, "INBOX", {c}, " 2036-03-01T09:15:00+01:00 "), (ordered_json{{"ok", nullptr}}));
    json inbox = peer_->flags("INBOX");
    for (uint32_t u : {a, b, c}) EXPECT_FALSE(inbox.contains(std::to_string(u)));
    json snoozed = peer_->flags("Snoozed");
    ASSERT_EQ(snoozed.size(), 3u) << snoozed.dump();
    for (const auto& [uid, flags] : snoozed.items())
        EXPECT_EQ(snooze_keywords(flags), (std::vector<std::string>{kw(kQuarter)})) << uid;
    EXPECT_TRUE(has(peer_->subscribed(), "Snoozed")) << peer_->subscribed().dump();
    // The folder cache was dropped: the next listing has the new folder.
    auto after = drive.call("list_folders", {{"accountId", account.id}});
    ASSERT_TRUE(after && after->contains("ok"));
    bool listed = false;
    for (const auto& f : (*after)["ok"]) listed |= f["path"] == "Snoozed";
    EXPECT_TRUE(listed) << after->dump();

    // Re-snoozed in place: the new time replaces the old ones; the same
    // quarter hour again keeps its keyword and drops the others. (dovecot
    // spells a keyword as its folder first stored it, whatever the case of
    // a later STORE, so the case rule itself is the pure tests' concern.)
    auto in_snoozed = uids_of(snoozed);
    uint32_t s1 = *in_snoozed.begin(), s2 = *std::next(in_snoozed.begin());
    EXPECT_EQ(snooze(drive, "Snoozed", {s1}, "2036-03-01T08:15:00.001Z"), (ordered_json{{"ok", nullptr}}));
    peer_->add_flags("Snoozed", s2, "($SNZ_" + std::to_string(kQuarter) + " $snz_1000)");
    EXPECT_EQ(snooze(drive, "Snoozed", {s2}, "2036-03-01T08:15:00Z"), (ordered_json{{"ok", nullptr}}));
    snoozed = peer_->flags("Snoozed");
    ASSERT_EQ(snoozed.size(), 3u) << snoozed.dump();
    EXPECT_EQ(snooze_keywords(snoozed[std::to_string(s1)]), (std::vector<std::string>{kw(kQuarter + 15)}));
    EXPECT_EQ(snooze_keywords(snoozed[std::to_string(s2)]), (std::vector<std::string>{kw(kQuarter)}))
        << snoozed.dump();

    // Nothing to snooze: null.
    EXPECT_EQ(snooze(drive, "INBOX", {}, "2036-03-01T08:15:00Z"), (ordered_json{{"ok", nullptr}}));
    EXPECT_EQ(snooze(drive, source_, {4000000000u}, "2036-03-01T08:15:00Z"), (ordered_json{{"ok", nullptr}}));
    EXPECT_EQ(drive.finish(), 0);
    peer_->expunge("Snoozed", {s1, s2});
}

TEST_F(Snooze, RefusedBeforeAnythingMoves) {
    uint32_t a = put(source_, "stays");
    uint32_t nk = put("NoKeywords", "no keywords here");
    AccountFolder account(user_, env("OSTREL_TEST_PASS2"), env("OSTREL_TEST_IMAP_PORT"));
    DriveSession drive(account.data);
    struct Case {
        std::string id, folder;
        uint32_t uid;
        std::string until;
        ordered_json answer;
    };
    const Case cases[] = {
        {"nobody", source_, a, "2036-03-01T08:15:00Z", error_of("notFound", "Unknown account")},
        {account.id, source_, a, "next week",
         error_of("parse", "invalid snooze time \"next week\": expected a date as YYYY-MM-DD")},
        {account.id, source_, a, "1970-01-01T00:00:00.5Z",
         error_of("parse", "invalid snooze time \"1970-01-01T00:00:00.5Z\": it is before 1970")},
        {account.id, "NoKeywords", nk, "2036-03-01T08:15:00Z",
         error_of("protocol", "folder \"NoKeywords\" does not store keywords, so it cannot snooze")},
    };
    for (const auto& c : cases) EXPECT_EQ(snooze(drive, c.folder, {c.uid}, c.until, c.id), c.answer) << c.until;
    EXPECT_TRUE(peer_->flags(source_).contains(std::to_string(a)));
    EXPECT_TRUE(peer_->flags("NoKeywords").contains(std::to_string(nk)));
    EXPECT_EQ(drive.finish(), 0);
    peer_->expunge("NoKeywords", {nk});
}

// The peers' ACL file gets a line for Snoozed without "w": dovecot then keeps
// no keyword there, and the snooze has to undo its move.
TEST_F(Snooze, ASnoozedFolderThatRefusesTheKeywordGetsTheMessagesBack) {
    const std::string acl = (std::filesystem::path(env("OSTREL_TEST_RAWLOG_DIR")).parent_path() / "dovecot-acl").string();
    ASSERT_TRUE(std::filesystem::exists(acl));
    const std::string saved = read_file(acl);
    const std::string prefix = env("OSTREL_TEST_VARIANTS").find("inbox-prefix") != std::string::npos ? "INBOX." : "";
    peer_->create("Snoozed");
    std::ofstream(acl, std::ios::app) << prefix << "Snoozed owner lrsite\n";
    uint32_t a = put(source_, "refused"), b = put(source_, "refused too");
    {
        AccountFolder account(user_, env("OSTREL_TEST_PASS2"), env("OSTREL_TEST_IMAP_PORT"));
        DriveSession drive(account.data);
        EXPECT_EQ(snooze(drive, source_, {a, b}, "2036-03-01T08:15:00Z"),
                  error_of("keywordsFull", "folder \"Snoozed\" does not store keywords, so it cannot snooze"));
        EXPECT_EQ(drive.finish(), 0);
    }
    std::ofstream(acl, std::ios::trunc) << saved;
    EXPECT_EQ(peer_->count("Snoozed"), 0);
    json back = peer_->flags(source_);
    EXPECT_EQ(back.size(), 2u) << "moved back (with new UIDs): " << back.dump();
    for (const auto& [uid, flags] : back.items()) EXPECT_TRUE(snooze_keywords(flags).empty());
}

TEST_F(Snooze, UnsnoozeWakesWhatItIsGivenAtOnce) {
    AccountFolder account(user_, env("OSTREL_TEST_PASS2"), env("OSTREL_TEST_IMAP_PORT"));
    {
        // No Snoozed folder: an empty list is still fine, any other is not.
        DriveSession drive(account.data);
        auto call = [&](std::vector<uint32_t> uids) {
            return drive.call("unsnooze_messages", {{"accountId", account.id}, {"uids", uids}});
        };
        EXPECT_EQ(call({}), (ordered_json{{"ok", nullptr}}));
        EXPECT_EQ(call({1}), error_of("notFound", "the mailbox has no \"Snoozed\" folder"));
        EXPECT_EQ(drive.call("unsnooze_messages", {{"accountId", "nobody"}, {"uids", json::array()}}),
                  error_of("notFound", "Unknown account"));
        EXPECT_EQ(drive.finish(), 0);
    }
    peer_->create("Snoozed");
    uint32_t later = put("Snoozed", "far ahead", "(\\Seen " + kw(kQuarter) + " $snz_99 Work)");
    uint32_t plain = put("Snoozed", "no keyword", "(\\Seen)");
    uint32_t left = put("Snoozed", "not asked for", "(" + kw(kQuarter) + ")");
    const auto inbox_before = uids_of(peer_->flags("INBOX"));
    {
        DriveSession drive(account.data);
        EXPECT_EQ(drive.call("unsnooze_messages", {{"accountId", account.id}, {"uids", {later, plain, 4000000000u}}}),
                  (ordered_json{{"ok", nullptr}}));
        EXPECT_EQ(drive.finish(), 0);
    }
    json snoozed = peer_->flags("Snoozed");
    EXPECT_EQ(uids_of(snoozed), (std::set<uint32_t>{left}));
    json inbox = peer_->flags("INBOX");
    std::vector<uint32_t> woken;
    for (uint32_t u : uids_of(inbox))
        if (!inbox_before.count(u)) woken.push_back(u);
    ASSERT_EQ(woken.size(), 2u) << inbox.dump();
    for (uint32_t u : woken) {
        const json& f = inbox[std::to_string(u)];
        EXPECT_FALSE(has(f, "\\Seen")) << f.dump();
        EXPECT_TRUE(snooze_keywords(f).empty()) << f.dump();
    }
    EXPECT_TRUE(has(inbox[std::to_string(woken[0])], "Work")) << "other keywords stay";
    peer_->expunge("INBOX", woken);
}

// A server without MOVE and UIDPLUS: peers of this test's own. The snooze
// and the wake move by COPY, \Deleted and EXPUNGE. (dovecot still answers
// COPY with COPYUID; the search for the new UIDs and for the keywords is
// the scripted server's case.)
TEST(SnoozeWithoutMove, SnoozesAndWakesByCopy) {
    if (env("OSTREL_TEST_IMAP_PORT").empty()) GTEST_SKIP() << "run through scripts/with-test-servers";
    setenv("PEVO_SERVER_URL", "http://192.0.2.1", 1);
    char tmpl[] = "/tmp/ostrel-snooze-nomove-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::filesystem::remove(dir);
    std::string script = (source_dir() / "scripts" / "test-servers").string();
    int status = -1;
    run_output(shell_quote(script) + " start " + shell_quote(dir) + " --variant no-move >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0) << "the no-move peers did not start";
    auto var = [&](const std::string& name) {
        return run_output("set -a; . " + shell_quote(dir + "/env") + "; printf %s \"$" + name + "\"");
    };
    std::string user = var("OSTREL_TEST_USER1"), password = var("OSTREL_TEST_PASS1"), port = var("OSTREL_TEST_IMAP_PORT");
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : {"OSTREL_TEST_IMAP_PORT", "OSTREL_TEST_CA_CERT", "SSL_CERT_FILE"}) {
        saved.emplace_back(name, env(name));
        setenv(name, var(name).c_str(), 1);
    }
    {
        Peer peer(user, password);
        const std::string from = "nomove-snz";
        peer.create(from);
        // Already in Snoozed, without a time: it is not taken for a moved one.
        // (Without UIDPLUS no APPEND names its UID: they are read back.)
        peer.create("Snoozed");
        peer.append("Snoozed", simple_message("old", "x@x.test", "Tue, 03 Jun 2025 10:00:00 +0000"));
        const uint32_t old = *uids_of(peer.flags("Snoozed")).begin();
        peer.append(from, simple_message("a", "x@x.test", "Tue, 03 Jun 2025 10:00:00 +0000"), "(\\Seen)");
        peer.append(from, simple_message("b", "x@x.test", "Tue, 03 Jun 2025 10:00:00 +0000"), "(\\Seen)");
        const auto in_source = uids_of(peer.flags(from));
        ASSERT_EQ(in_source.size(), 2u);
        const uint32_t a = *in_source.begin(), b = *in_source.rbegin();
        AccountFolder account(user, password, port);
        {
            DriveSession drive(account.data);
            EXPECT_EQ(drive.call("snooze_messages", {{"accountId", account.id}, {"folder", from}, {"uids", {a, b}},
                                                     {"until", "2036-03-01T08:15:00Z"}}),
                      (ordered_json{{"ok", nullptr}}));
            EXPECT_EQ(peer.count(from), 0) << "the copy's source is expunged";
            json snoozed = peer.flags("Snoozed");
            ASSERT_EQ(snoozed.size(), 3u) << snoozed.dump();
            std::vector<uint32_t> moved;
            for (const auto& [uid, flags] : snoozed.items()) {
                if (std::stoul(uid) == old) {
                    EXPECT_TRUE(snooze_keywords(flags).empty()) << flags.dump();
                    continue;
                }
                EXPECT_EQ(snooze_keywords(flags), (std::vector<std::string>{kw(kQuarter)})) << uid;
                moved.push_back(static_cast<uint32_t>(std::stoul(uid)));
            }
            const auto inbox_before = uids_of(peer.flags("INBOX"));
            EXPECT_EQ(drive.call("unsnooze_messages", {{"accountId", account.id}, {"uids", moved}}),
                      (ordered_json{{"ok", nullptr}}));
            json inbox = peer.flags("INBOX");
            EXPECT_EQ(inbox.size(), inbox_before.size() + 2) << inbox.dump();
            for (const auto& [uid, flags] : inbox.items()) {
                EXPECT_TRUE(snooze_keywords(flags).empty()) << uid << " " << flags.dump();
                if (!inbox_before.count(static_cast<uint32_t>(std::stoul(uid)))) EXPECT_FALSE(has(flags, "\\Seen"));
            }
            EXPECT_EQ(peer.count("Snoozed"), 1);
            EXPECT_EQ(drive.finish(), 0);
        }
    }
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    run_output(shell_quote(script) + " stop " + shell_quote(dir) + " >/dev/null 2>&1");
}

// The connection is cut right after the server's answer to the move (or to
// the keyword's STORE) reached the client. The snooze must then either be
// finished, every moved message carrying the keyword, or answer an error with
// the messages back in the source; never null with a message left in
// Snoozed without its time.
TEST_F(Snooze, ALostConnectionAfterTheMoveNeverStrandsAMessage) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> cue;
    };
    const Case cases[] = {
        {"after the move", [](const std::string& l) { return l.rfind("UID MOVE ", 0) == 0; }},
        {"after the keyword's store",
         [](const std::string& l) { return l.rfind("UID STORE ", 0) == 0 && l.find("+FLAGS.SILENT ($snz_") != std::string::npos; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer_->remove("Snoozed");
        uint32_t a = put(source_, "cut a"), b = put(source_, "cut b");
        CutRelay relay(std::stoi(env("OSTREL_TEST_IMAP_PORT")), c.cue);
        AccountFolder account(user_, env("OSTREL_TEST_PASS2"), env("OSTREL_TEST_IMAP_PORT"));
        // A plain connection to the local relay, so that it reads the commands.
        auto accounts = json::parse(read_file(account.data / "accounts.json"));
        accounts[0]["imap"]["port"] = relay.port();
        accounts[0]["imap"]["security"] = "plain";
        std::ofstream(account.data / "accounts.json", std::ios::trunc) << accounts.dump(2);
        std::optional<ordered_json> answer;
        {
            DriveSession drive(account.data);
            answer = snooze(drive, source_, {a, b}, "2036-03-01T08:15:00Z");
            EXPECT_EQ(drive.finish(), 0);
        }
        EXPECT_TRUE(relay.cut()) << "the relay never saw its cue";
        ASSERT_TRUE(answer);
        json snoozed = peer_->flags("Snoozed");
        json source = peer_->flags(source_);
        if (answer->contains("ok")) {
            EXPECT_EQ(snoozed.size(), 2u) << snoozed.dump();
            EXPECT_TRUE(source.empty()) << source.dump();
            for (const auto& [uid, flags] : snoozed.items())
                EXPECT_EQ(snooze_keywords(flags), (std::vector<std::string>{kw(kQuarter)})) << uid;
        } else {
            EXPECT_EQ(source.size(), 2u) << answer->dump() << " " << snoozed.dump();
            EXPECT_TRUE(snoozed.empty()) << answer->dump() << " " << snoozed.dump();
        }
        std::vector<uint32_t> all;
        for (const auto& u : uids_of(source)) all.push_back(u);
        if (!all.empty()) peer_->expunge(source_, all);
    }
}
