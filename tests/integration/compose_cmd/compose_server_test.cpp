// save_draft, send_message, send_read_receipt, smtp_limits and the attachment
// commands through scripts/drive against the peers' dovecot and SMTP server.
// What the servers hold is read back by the test's own means: the IMAP peer
// client, the maildirs and the SMTP server's outbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <sstream>
#include <thread>
#include <set>

#include "platform/quarantine.h"
#include "tests/support/fake_server.h"
#include "tests/integration/accounts/drive_session.h"
#include "tests/integration/compose_cmd/step_drive.h"
#include "tests/integration/mailbox/mailbox_support.h"

using namespace ostrel_test;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Every test gets an account and a token of its own. Commands go through one drive session per
// test, and the results are checked on the servers by other means. The token goes into subjects
// and bodies, so a search of the shared maildirs and outbox finds this test's messages only.
class Compose : public ::testing::Test {
protected:
    void SetUp() override {
        account_ = first_user_account();
        // A skip in SetUp keeps the test body from running, so the tests may use account_ without
        // a check.
        if (!account_) GTEST_SKIP() << "run through scripts/with-test-servers";
        static int n = 0;
        // The process id separates runs and the counter separates tests within one run, as in
        // "tok4711x2".
        token_ = "tok" + std::to_string(getpid()) + "x" + std::to_string(++n);
    }
    // The session was given the account's data folder, so it ends before the account object does.
    void TearDown() override {
        drive_.reset();
        account_.reset();
    }

    // Started at the first use, so a test can first change account_ or its files. After
    // drive_.reset() the next call starts a session on whatever account_ is then.
    DriveSession& drive() {
        if (!drive_) drive_ = std::make_unique<DriveSession>(account_->data);
        return *drive_;
    }
    // Fills in accountId, so callers leave it out; a value they pass is overwritten. Without an
    // answer in 90 s the test is marked failed and an empty object comes back, so that callers can
    // still look up keys in it.
    ordered_json call(std::string_view cmd, json args) {
        args["accountId"] = account_->id;
        auto a = drive().call(cmd, std::move(args), "main", std::chrono::seconds(90));
        EXPECT_TRUE(a.has_value()) << cmd << " was not answered";
        return a.value_or(ordered_json::object());
    }
    // Unwraps the "ok" value. A refused command is recorded as a failure but does not stop the
    // test, since ASSERT needs a void function; the null returned then looks like a successful
    // {"ok":null}. Callers that need a value therefore assert is_object() themselves.
    ordered_json ok(std::string_view cmd, json args) {
        auto a = call(cmd, std::move(args));
        EXPECT_TRUE(a.contains("ok")) << cmd << ": " << a.dump();
        return a.contains("ok") ? a["ok"] : ordered_json();
    }

    // Every message file of the user's maildir holding `needle`, by path.
    static std::vector<std::pair<fs::path, std::string>> maildir_find(const std::string& user,
                                                                      const std::string& needle) {
        std::vector<std::pair<fs::path, std::string>> out;
        // The folder may be named by the local part or by the full address: for "alice@host" the
        // folder "alice" is tried first, then "alice@host".
        fs::path root = fs::path(env("OSTREL_TEST_MAILDIR")) / user.substr(0, user.find('@'));
        if (!fs::exists(root)) root = fs::path(env("OSTREL_TEST_MAILDIR")) / user;
        // With the error code passed, a root that does not exist gives the end iterator at once,
        // and so an empty result instead of an exception.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
            // Message files only, not the server's index and cache files.
            auto dir = it->path().parent_path().filename();
            // This also leaves out "tmp", where a maildir keeps messages that are still being
            // written.
            if (!it->is_regular_file() || (dir != "cur" && dir != "new")) continue;
            auto text = read_file(it->path());
            if (text.find(needle) != std::string::npos) out.emplace_back(it->path(), text);
        }
        return out;
    }
    // The outbox entries (message, envelope) holding `needle`.
    static std::vector<std::pair<std::string, json>> outbox_find(const std::string& needle) {
        std::vector<std::pair<std::string, json>> out;
        // Directory order is unspecified; the set puts the entries in order of their paths.
        std::set<fs::path> files;
        for (const auto& e : fs::directory_iterator(env("OSTREL_TEST_SMTP_OUTBOX")))
            if (e.path().extension() == ".eml") files.insert(e.path());
        for (const auto& p : files) {
            auto text = read_file(p);
            if (text.find(needle) == std::string::npos) continue;
            // The envelope of "x.eml" is in "x.json" beside it. If it does not parse, the entry is
            // still returned, with a discarded value as its envelope.
            auto meta = p;
            meta.replace_extension(".json");
            out.emplace_back(text, json::parse(read_file(meta), nullptr, false));
        }
        return out;
    }

    // Subject and body both carry the token, so a copy can be found by its "Subject: Hello ..."
    // line or by the token alone.
    json message_to(const std::string& to) const {
        return {{"to", {{{"name", "Bob"}, {"email", to}}}}, {"subject", "Hello " + token_}, {"text", "Body " + token_}};
    }

    Peer alice_{env("OSTREL_TEST_USER1"), env("OSTREL_TEST_PASS1")};
    Peer bob_{env("OSTREL_TEST_USER2"), env("OSTREL_TEST_PASS2")};
    std::unique_ptr<AccountFolder> account_;
    std::unique_ptr<DriveSession> drive_;
    std::string token_;
};

// `flags` maps a uid, written as text, to an array of flag names. An unknown uid gives false, just
// like a message without the flag.
bool has_flag(const json& flags, uint32_t uid, const std::string& flag) {
    auto key = std::to_string(uid);
    if (!flags.contains(key)) return false;
    for (const auto& f : flags[key])
        if (f == flag) return true;
    return false;
}

}  // namespace

TEST_F(Compose, SaveDraftGivesTheUidAndReplacesThePreviousVersion) {
    auto first = ok("save_draft", {{"message", message_to(env("OSTREL_TEST_USER2"))}});
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["folder"], "Drafts");
    uint32_t uid1 = first["uid"];
    auto flags = alice_.flags("Drafts");
    EXPECT_TRUE(has_flag(flags, uid1, "\\Seen") && has_flag(flags, uid1, "\\Draft")) << flags.dump();

    // The first answer is handed back whole as "previous"; its folder and uid name the draft to be
    // replaced.
    auto second = ok("save_draft", {{"message", message_to(env("OSTREL_TEST_USER2"))}, {"previous", first}});
    ASSERT_TRUE(second.is_object());
    // Compares the serialized text, so the order of the keys counts too: "folder" must come before
    // "uid".
    EXPECT_EQ(second.dump().rfind("{\"folder\":\"Drafts\",\"uid\":", 0), 0u) << second.dump();
    uint32_t uid2 = second["uid"];
    // A stored IMAP message cannot be edited, so the new version is a new message, and uids in a
    // folder only grow.
    EXPECT_GT(uid2, uid1);
    flags = alice_.flags("Drafts");
    EXPECT_FALSE(flags.contains(std::to_string(uid1))) << "the earlier version is gone";
    EXPECT_TRUE(flags.contains(std::to_string(uid2)));

    // A previous version that no longer exists is no failure.
    auto third = ok("save_draft", {{"message", json::object()}, {"previous", first}});
    // `first` went away with the second save, so it names a message that is gone. The new draft
    // has no recipient, subject or text either, and must still be stored.
    EXPECT_TRUE(third.is_object());
}

TEST_F(Compose, SentMessageArrivesWithoutBccAndTheSentCopyKeepsIt) {
    // The draft has no Bcc; only the message handed to send_message has one. A Bcc found later
    // thus comes from the sending and not from the stored draft.
    auto draft = ok("save_draft", {{"message", message_to(env("OSTREL_TEST_USER2"))}});
    json message = message_to(env("OSTREL_TEST_USER2"));
    message["bcc"] = {{{"email", "hidden@elsewhere.example"}}};
    auto sent = call("send_message", {{"message", message}, {"draft", draft}});
    // The whole answer is compared, so an extra key beside "ok" would fail here as well.
    ASSERT_EQ(sent, ordered_json({{"ok", nullptr}})) << sent.dump();

    // On the wire: no Bcc header, the blind recipient in the envelope only.
    auto wire = outbox_find(token_);
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0].first.find("\nBcc:"), std::string::npos);
    EXPECT_NE(wire[0].second.dump().find("hidden@elsewhere.example"), std::string::npos) << wire[0].second.dump();

    // Delivered to the recipient's INBOX through LMTP, without Bcc.
    auto delivered = maildir_find(env("OSTREL_TEST_USER2"), "Subject: Hello " + token_);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].second.find("Bcc:"), std::string::npos);

    // The Sent copy has the Bcc header and \Seen; the draft is gone.
    auto copies = maildir_find(env("OSTREL_TEST_USER1"), "Subject: Hello " + token_);
    // The search covers all of the sender's folders, so the copies are narrowed down to those
    // whose path names Sent.
    std::vector<std::string> in_sent;
    for (const auto& [path, text] : copies)
        if (path.string().find("Sent") != std::string::npos) in_sent.push_back(text);
    ASSERT_EQ(in_sent.size(), 1u);
    EXPECT_NE(in_sent[0].find("Bcc: hidden@elsewhere.example"), std::string::npos);
    auto sent_flags = alice_.flags("Sent");
    ASSERT_FALSE(sent_flags.empty());
    EXPECT_TRUE(has_flag(sent_flags, std::stoul(std::prev(sent_flags.end()).key()), "\\Seen")) << sent_flags.dump();
    EXPECT_FALSE(alice_.flags("Drafts").contains(std::to_string(draft["uid"].get<uint32_t>())));
    // The contacts file is written apart from the answer to send_message, so reading it without
    // this wait could come too early.
    ASSERT_TRUE(drive().wait_contacts_written());
    EXPECT_TRUE(account_->contacts().contains(env("OSTREL_TEST_USER2")));

    // Every recipient, the blind one too, is offered as a recent contact.
    std::vector<std::string> offered;
    for (const auto& c : ok("list_contacts", {{"query", nullptr}})) offered.push_back(c["email"].get<std::string>());
    EXPECT_NE(std::find(offered.begin(), offered.end(), env("OSTREL_TEST_USER2")), offered.end());
    EXPECT_NE(std::find(offered.begin(), offered.end(), "hidden@elsewhere.example"), offered.end());
}

TEST_F(Compose, RefusedRecipientsGiveTheServersTextAndKeepTheDraft) {
    // Each user name makes the SMTP server refuse the recipient with that code. 4xx replies are
    // temporary and 5xx permanent by the protocol, yet all three must end alike: error "smtp", the
    // server's text passed on and the draft still there.
    struct Case {
        const char* user;
        const char* code;
    };
    // Every round saves a draft of its own, so the check at its end does not depend on the rounds
    // before.
    for (const Case c : {Case{"fail451", "451"}, Case{"fail550", "550"}, Case{"fail552", "552"}}) {
        std::string to = std::string(c.user) + "@" + env("OSTREL_TEST_DOMAIN");
        auto draft = ok("save_draft", {{"message", message_to(to)}});
        auto a = call("send_message", {{"message", message_to(to)}, {"draft", draft}});
        ASSERT_TRUE(a.contains("error")) << a.dump();
        EXPECT_EQ(a["error"]["code"], "smtp");
        EXPECT_NE(a["error"]["message"].get<std::string>().find(c.code), std::string::npos) << a.dump();
        EXPECT_TRUE(alice_.flags("Drafts").contains(std::to_string(draft["uid"].get<uint32_t>()))) << c.user;
    }
    // Without recipients the command answers with a fixed text of its own, not with a server's
    // reply.
    auto empty = call("send_message", {{"message", json::object()}});
    EXPECT_EQ(empty["error"]["message"], "the message has no recipients") << empty.dump();
}

TEST_F(Compose, ReadReceiptGoesToTheReceiptAddressOnlyAndIsMarked) {
    std::string bob = env("OSTREL_TEST_USER2");
    // Both messages come from Bob, but only this one carries the header that asks for a receipt.
    uint32_t asks = alice_.append("INBOX", simple_message("Receipt " + token_, bob, "Mon, 1 Jun 2026 10:00:00 +0000",
                                                          "Disposition-Notification-To: " + bob + "\r\n"));
    // The lower-case "receipt" matters: the outbox search below is case-sensitive, so "Receipt "
    // plus the token does not match this subject.
    uint32_t plain = alice_.append("INBOX", simple_message("No receipt " + token_, bob, "Mon, 1 Jun 2026 10:00:00 +0000"));
    // Zero is never a valid uid, so it stands for an append that failed.
    ASSERT_TRUE(asks && plain);

    auto none = call("send_read_receipt", {{"folder", "INBOX"}, {"uid", plain}});
    EXPECT_EQ(none["error"]["message"], "The message did not ask for a read receipt") << none.dump();

    EXPECT_EQ(ok("send_read_receipt", {{"folder", "INBOX"}, {"uid", asks}}), ordered_json({{"mdnStored", true}}));
    // The flag is read back through the peer's own IMAP connection, so "mdnStored" is not just
    // taken at its word.
    EXPECT_TRUE(has_flag(alice_.flags("INBOX"), asks, "$MDNSent"));
    auto receipts = outbox_find("Receipt " + token_);
    ASSERT_EQ(receipts.size(), 1u);
    // The whole recipient list is compared, so one more address beside Bob's would fail.
    EXPECT_EQ(receipts[0].second["rcpt_tos"], json::array({bob})) << receipts[0].second.dump();
    EXPECT_EQ(receipts[0].second["mail_from"], env("OSTREL_TEST_USER1"));

    // Marked: a second call sends nothing.
    EXPECT_EQ(ok("send_read_receipt", {{"folder", "INBOX"}, {"uid", asks}}), ordered_json({{"mdnStored", true}}));
    // Still one and not two: the $MDNSent flag from the first call makes the second succeed
    // without sending.
    EXPECT_EQ(outbox_find("Receipt " + token_).size(), 1u);
}

TEST_F(Compose, SmtpLimitsAnswersTheServersSizeAndRemembersIt) {
    auto limit = ok("smtp_limits", json::object());
    // The expected number comes from the test servers' environment, so it follows their setting.
    EXPECT_EQ(limit, ordered_json({{"maxSize", std::stoull(env("OSTREL_TEST_SMTP_SIZE"))}}));
    EXPECT_EQ(ok("smtp_limits", json::object()), limit);
    // Goes past call(), which would replace "nope" with the real account id.
    auto unknown = drive().call("smtp_limits", {{"accountId", "nope"}});
    EXPECT_EQ(unknown->dump(), R"({"error":{"code":"notFound","message":"Unknown account"}})");
}

TEST_F(Compose, AttachmentsByPathMustHaveBeenPicked) {
    fs::path file = account_->root / "picked.txt";
    std::ofstream(file) << "picked content " << token_;
    fs::path dialogs = account_->root / "dialogs.json";
    // One entry for each dialog, in the order they open. The answer to a file picker is itself a
    // list of paths, hence the array within the array.
    std::ofstream(dialogs) << json::array({json::array({file.string()})}).dump();
    // The size of 1 is smaller than the file really is, and the saves after the pick succeed all
    // the same.
    auto attach = [&](const fs::path& p) {
        json m = message_to(env("OSTREL_TEST_USER2"));
        m["attachments"] = {{{"filename", "picked.txt"}, {"mimeType", "text/plain"}, {"path", p.string()}, {"size", 1}}};
        return m;
    };
    std::string id = account_->id;
    // The order is the test: a path that is never picked, the right file before its pick, the pick
    // itself, then the same file twice. The first two must be refused and the last two accepted.
    std::vector<std::string> input = {
        drive_line("main", "save_draft", {{"accountId", id}, {"message", attach("/etc/hostname")}}),
        drive_line("main", "save_draft", {{"accountId", id}, {"message", attach(file)}}),
        drive_line("compose-w", "pick_attachments"),
        drive_line("compose-w", "save_draft", {{"accountId", id}, {"message", attach(file)}}),
        drive_line("compose-w", "save_draft", {{"accountId", id}, {"message", attach(file)}})};
    std::vector<ordered_json> answers;
    // The drive prints other lines too. Only those that close a command are kept, so answers[i]
    // belongs to input[i]; a "rejected" line counts as well, or the later answers would move up.
    for (auto& l : run_drive_in_steps(account_->data, input, dialogs))
        if (l.contains("ok") || l.contains("error") || l.contains("rejected")) answers.push_back(std::move(l));
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0]["error"]["code"], "badRequest") << answers[0].dump();
    EXPECT_EQ(answers[1]["error"]["code"], "badRequest") << "not picked yet";
    EXPECT_EQ(answers[2]["ok"][0]["path"], file.string());
    EXPECT_TRUE(answers[3]["ok"].is_object()) << answers[3].dump();
    EXPECT_TRUE(answers[4]["ok"].is_object()) << "no expiry: every autosave sends it again";
    // Two accepted saves without "previous" make two drafts; the refused ones must have stored
    // nothing.
    auto stored = maildir_find(env("OSTREL_TEST_USER1"), "Hello " + token_);
    EXPECT_EQ(stored.size(), 2u);
}

TEST_F(Compose, SavingAndOpeningReceivedAttachments) {
    // A multipart message whose first part is the text and whose second is the PDF, which is why
    // the attachment id below is "2".
    std::string body =
        "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
        "--b\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Disposition: attachment; filename=\"r.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n";
    uint32_t uid = alice_.append(
        "INBOX", "From: bob@ostrel.test\r\nTo: alice@ostrel.test\r\nSubject: Att " + token_ +
                     "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + body);
    ASSERT_TRUE(uid);
    fs::path runtime = account_->root / "run";
    fs::create_directory(runtime);
    // Set before the drive runs, so that the attachment folder is created below the test's own
    // directory, and removed afterwards so that later tests do not see it.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    fs::path saved = account_->root / "saved.pdf";
    fs::path dialogs = account_->root / "dialogs.json";
    // save dialog, then (risky) warning and a cancelled save dialog.
    std::ofstream(dialogs) << json::array({saved.string(), true, nullptr}).dump();
    // The id stays "2" while name and type vary, so the same stored PDF can also be presented as
    // "setup.exe.txt". The 9 is the decoded length: "%PDF-1.4" has 8 characters, and the newline
    // makes one more.
    auto att = [](const std::string& name, const std::string& type) {
        return json{{"id", "2"}, {"filename", name}, {"mimeType", type}, {"size", 9}, {"inline", false}, {"contentId", nullptr}};
    };
    std::string id = account_->id;
    auto line = [&](const char* cmd, json a) {
        return drive_line("main", cmd, {{"accountId", id}, {"folder", "INBOX"}, {"uid", uid}, {"attachment", a}});
    };
    // One at a time: the dialogs take their scripted answers in order.
    std::vector<std::string> input = {line("save_attachment", att("a/../Report.pdf", "application/pdf")),
                                      line("open_attachment", att("report.pdf", "application/pdf")),
                                      line("open_attachment", att("report.pdf", "application/pdf")),
                                      line("open_attachment", att("setup.exe.txt", "text/plain"))};
    // Four commands share three scripted answers: the save takes the path, the two plain openings
    // take none, and the risky one takes the `true` for its warning and the null for its save
    // dialog. An unexpected dialog would use up an answer meant for another.
    auto lines = run_drive_in_steps(account_->data, input, dialogs);
    unsetenv("XDG_RUNTIME_DIR");
    std::string output;
    std::vector<ordered_json> answers;
    for (const auto& l : lines) {
        // Everything printed is kept, so that a failed count below shows the whole exchange.
        output += l.dump() + "\n";
        if (l.contains("ok") || l.contains("error")) answers.push_back(l);
    }
    ASSERT_EQ(answers.size(), 4u) << output;
    // The cancelled save dialog of the last command counts as "ok" too; cancelling is not an
    // error.
    for (const auto& a : answers) EXPECT_EQ(a, ordered_json({{"ok", nullptr}})) << a.dump();
    EXPECT_EQ(read_file(saved), "%PDF-1.4\n");
    char value[128];
    // The attribute's value comes without a terminating zero, so the string below is built from
    // the returned length.
    ssize_t n = lgetxattr(saved.c_str(), ostrel_platform::quarantine::kAttributeName, value, sizeof value);
    ASSERT_GT(n, 0);
    // Four fields between semicolons: a fixed "0083", a hexadecimal number, the application's name
    // and 36 characters of lower-case hex digits and dashes. regex_match has to cover the whole
    // value, so nothing may follow them.
    EXPECT_TRUE(std::regex_match(std::string(value, n), std::regex("0083;[0-9a-f]+;Ostrel Mail;[-0-9a-f]{36}")));

    std::vector<std::string> opened, dialogs_seen;
    for (const auto& l : lines) {
        if (l.contains("opened")) opened.push_back(l["opened"]);
        // A message dialog has a "kind" and a save dialog a "fileName"; the absent one becomes "".
        // The entries thus read "message:warning" or "save:setup.exe.txt".
        if (l.contains("dialog")) dialogs_seen.push_back(l["dialog"].get<std::string>() + ":" + l.value("kind", "") + l.value("fileName", ""));
    }
    ASSERT_EQ(opened.size(), 2u) << output;
    EXPECT_NE(opened[0], opened[1]) << "each opening has its own folder";
    fs::path base = runtime / "ovelta-attachments";
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link in place of the folder would not pass on
    // the strength of its target's mode.
    ASSERT_EQ(lstat(base.c_str(), &st), 0);
    // The mask leaves only the permission bits: the owner may do everything, group and others
    // nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& o : opened) {
        // An opened file lies at base/<own folder>/report.pdf, so the base is two levels up.
        EXPECT_EQ(fs::path(o).parent_path().parent_path(), base);
        EXPECT_EQ(fs::path(o).filename(), "report.pdf");
        EXPECT_EQ(read_file(o), "%PDF-1.4\n");
        // Copies made for opening must carry the quarantine attribute just like files saved by the
        // user.
        EXPECT_GT(lgetxattr(o.c_str(), ostrel_platform::quarantine::kAttributeName, value, sizeof value), 0);
    }
    // The risky one: the warning, then the save dialog (cancelled), never opened.
    ASSERT_EQ(dialogs_seen.size(), 3u) << output;
    // Entry 0 is the save dialog of save_attachment, so the risky attachment's two dialogs start
    // at 1.
    EXPECT_EQ(dialogs_seen[1], "message:warning");
    EXPECT_EQ(dialogs_seen[2], "save:setup.exe.txt");
}

TEST_F(Compose, FilesTheDesktopWouldRunOrRenderAreNeverOpened) {
    // Harmless names and declared types, contents the desktop's opener would
    // run or render: each goes the warning and save road.
    struct Part {
        // Name and type are used twice, in the stored MIME part and in the command's arguments, so
        // both sides agree and only the content gives the file away.
        const char* name;
        const char* type;
        const char* encoding;
        const char* body;
    } parts[] = {
        {"invoice.dat", "application/octet-stream", "7bit", "<html><script>alert(1)</script></html>\r\n"},
        {"notes", "application/octet-stream", "7bit", "#!/bin/sh\r\necho hi\r\n"},
        {"Invoice.desktop", "text/plain", "7bit", "[Desktop Entry]\r\nType=Application\r\nExec=sh\r\n"},
        {"program", "application/octet-stream", "base64", "f0VMRgIBAQAAAAAAAAAAAAIAPgABAAAA\r\n"},
    };
    std::string body = "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n";
    // Every body ends in CRLF, which puts the next "--b" at the start of a line; a boundary is not
    // recognized anywhere else.
    for (const auto& p : parts)
        body += std::string("--b\r\nContent-Type: ") + p.type + "\r\nContent-Disposition: attachment; filename=\"" +
                p.name + "\"\r\nContent-Transfer-Encoding: " + p.encoding + "\r\n\r\n" + p.body;
    body += "--b--\r\n";
    uint32_t uid = alice_.append(
        "INBOX", "From: bob@ostrel.test\r\nTo: alice@ostrel.test\r\nSubject: Sniffed " + token_ +
                     "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + body);
    ASSERT_TRUE(uid);
    fs::path dialogs = account_->root / "dialogs.json";
    // Two answers for each attachment, eight in all. Confirming the warning is what leads on to
    // the save dialog; cancelling that one means no target file is needed.
    json script = json::array();
    for (size_t i = 0; i < std::size(parts); ++i) {
        script.push_back(true);     // the warning
        script.push_back(nullptr);  // the save dialog, cancelled
    }
    std::ofstream(dialogs) << script.dump();
    std::vector<std::string> input;
    // The text is part 1, so the attachments have the ids 2 to 5: parts[0] is "2" and parts[3] is
    // "5".
    for (size_t i = 0; i < std::size(parts); ++i)
        input.push_back(drive_line(
            "main", "open_attachment",
            {{"accountId", account_->id}, {"folder", "INBOX"}, {"uid", uid},
             {"attachment", {{"id", std::to_string(i + 2)}, {"filename", parts[i].name}, {"mimeType", parts[i].type},
                             {"size", 10}, {"inline", false}, {"contentId", nullptr}}}}));
    auto lines = run_drive_in_steps(account_->data, input, dialogs);
    std::string output;
    std::vector<std::string> seen;
    size_t answers = 0;
    for (const auto& l : lines) {
        output += l.dump() + "\n";
        // Checked on every line, so an opening at any point of the run fails, even if the dialogs
        // appear as well.
        EXPECT_FALSE(l.contains("opened")) << l.dump();
        if (l.contains("ok")) ++answers;
        if (l.contains("dialog")) seen.push_back(l["dialog"].get<std::string>() + ":" + l.value("kind", "") + l.value("fileName", ""));
    }
    EXPECT_EQ(answers, std::size(parts)) << output;
    ASSERT_EQ(seen.size(), 2 * std::size(parts)) << output;
    // Dialogs come in pairs: parts[1] has its warning in seen[2] and its save dialog in seen[3].
    for (size_t i = 0; i < std::size(parts); ++i) {
        EXPECT_EQ(seen[2 * i], "message:warning") << parts[i].name;
        EXPECT_EQ(seen[2 * i + 1], std::string("save:") + parts[i].name);
    }
}

// Harmless names and declared types whose contents say otherwise: the
// content decides as well as the name, so these go the warning and save
// road; the same names holding what they say open directly.
TEST_F(Compose, ContentThatContradictsAHarmlessNameIsJudgedByTheContent) {
    // `risky` is the expected road. report.pdf, photo.jpg and notes.txt each appear twice with the
    // same declared type, once risky and once not, so a decision by name and type alone cannot
    // pass.
    struct Part {
        const char* name;
        const char* type;
        const char* encoding;
        std::string body;
        bool risky;
    } parts[] = {
        {"report.pdf", "application/pdf", "7bit", "<!DOCTYPE html>\r\n<html><body>hi</body></html>\r\n", true},
        {"photo.jpg", "image/jpeg", "8bit", "\xEF\xBB\xBF\r\n  \t<html><script>alert(1)</script></html>\r\n", true},
        {"notes.txt", "text/plain", "7bit", "#!/bin/sh\r\necho hi\r\n", true},
        {"readme.txt", "text/plain", "7bit", "[Desktop Entry]\r\nType=Application\r\nExec=sh\r\n", true},
        {"image.png", "image/png", "base64", "f0VMRgIBAQAAAAAAAAAAAAIAPgABAAAA\r\n", true},
        {"setup.pdf", "application/pdf", "base64", "TVqQAAMAAAAEAAAA//8AALgAAAAAAAAAQAAAAAAAAAA=\r\n", true},
        {"drawing.jpg", "image/jpeg", "7bit", "\r\n<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>\r\n", true},
        {"report.pdf", "application/pdf", "7bit", "%PDF-1.4\r\n%%EOF\r\n", false},
        {"photo.jpg", "image/jpeg", "base64", "/9j/4AAQSkZJRgABAQAAAQABAAD/\r\n", false},
        {"notes.txt", "text/plain", "7bit", "Meeting at ten. Bring the minutes.\r\n", false},
    };
    std::string body = "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n";
    for (const auto& p : parts)
        body += std::string("--b\r\nContent-Type: ") + p.type + "\r\nContent-Disposition: attachment; filename=\"" +
                p.name + "\"\r\nContent-Transfer-Encoding: " + p.encoding + "\r\n\r\n" + p.body;
    body += "--b--\r\n";
    uint32_t uid = alice_.append(
        "INBOX", "From: bob@ostrel.test\r\nTo: alice@ostrel.test\r\nSubject: Contradicted " + token_ +
                     "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + body);
    ASSERT_TRUE(uid);
    // The harmless attachments really are opened here, so a runtime directory is needed for their
    // copies.
    fs::path runtime = account_->root / "run";
    fs::create_directory(runtime);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    fs::path dialogs = account_->root / "dialogs.json";
    // Only risky parts get answers: seven of the ten, so 14 entries. A harmless part that showed a
    // dialog would take the next one's.
    json script = json::array();
    for (const auto& p : parts)
        if (p.risky) {
            script.push_back(true);     // the warning
            script.push_back(nullptr);  // the save dialog, cancelled
        }
    std::ofstream(dialogs) << script.dump();
    std::vector<std::string> input;
    for (size_t i = 0; i < std::size(parts); ++i)
        input.push_back(drive_line(
            "main", "open_attachment",
            {{"accountId", account_->id}, {"folder", "INBOX"}, {"uid", uid},
             {"attachment", {{"id", std::to_string(i + 2)}, {"filename", parts[i].name}, {"mimeType", parts[i].type},
                             {"size", 10}, {"inline", false}, {"contentId", nullptr}}}}));
    auto lines = run_drive_in_steps(account_->data, input, dialogs);
    unsetenv("XDG_RUNTIME_DIR");
    // Each command's answer closes its run of lines: what came before it
    // (since the previous answer) is what that attachment did.
    std::string output;
    // Starts with the list for the first attachment, and each answer opens the list for the next.
    // After ten answers there are eleven, the last one empty, hence the "+ 1" below.
    std::vector<std::vector<std::string>> seen(1);
    for (const auto& l : lines) {
        output += l.dump() + "\n";
        if (l.contains("opened")) seen.back().push_back("opened");
        if (l.contains("dialog")) seen.back().push_back(l["dialog"].get<std::string>() + ":" + l.value("kind", "") + l.value("fileName", ""));
        if (l.contains("ok") || l.contains("error")) {
            EXPECT_EQ(l, ordered_json({{"ok", nullptr}})) << l.dump();
            seen.emplace_back();
        }
    }
    ASSERT_EQ(seen.size(), std::size(parts) + 1) << output;
    for (size_t i = 0; i < std::size(parts); ++i) {
        // The comparison is exact and in order: a risky part that is also opened fails, and so
        // does a harmless one that shows a dialog first.
        std::vector<std::string> expected = parts[i].risky
            ? std::vector<std::string>{"message:warning", std::string("save:") + parts[i].name}
            : std::vector<std::string>{"opened"};
        EXPECT_EQ(seen[i], expected) << parts[i].name << " holding " << parts[i].body;
    }
}

namespace {

// The IMAP processes of this build's own dovecot: the children of its master
// process that run "imap". Other dovecot instances on the machine are not ours.
std::set<pid_t> own_imap_processes() {
    std::set<pid_t> out;
    std::istringstream pid_file(read_file(fs::path(env("OSTREL_TEST_DIR")) / "pids" / "dovecot.pid"));
    pid_t master = 0;
    pid_file >> master;
    // When no number can be read from the pid file, master stays 0 and the result is empty.
    if (master <= 0) return out;
    // The master's own list of children, when the kernel keeps one: far
    // quicker than a walk over every process, and the walk below must win a
    // race against a new session's first commands.
    fs::path children = fs::path("/proc") / std::to_string(master) / "task" / std::to_string(master) / "children";
    if (fs::exists(children)) {
        std::istringstream list(read_file(children));
        // "comm" ends in a newline, and comparing the full text keeps out longer names such as
        // "imap-login".
        for (pid_t child = 0; list >> child;)
            if (read_file(fs::path("/proc") / std::to_string(child) / "comm") == "imap\n") out.insert(child);
        return out;
    }
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        // In /proc only the directories with purely numeric names are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_file(e.path() / "stat");
        // The command name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are read from behind the last one. In "123 (imap) S 77 ..." the cut at close + 2
        // leaves "S 77 ...", which gives state 'S' and parent 77.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        std::string comm = read_file(e.path() / "comm");
        if (parent == master && comm == "imap\n") out.insert(std::stoi(name));
    }
    return out;
}

}  // namespace

TEST_F(Compose, AnAppendThatRanOutOfTimeIsNotStoredTwice) {
    // A session whose server process is stopped: the Sent copy's APPEND runs
    // out of time and is retried on a new connection. The stalled server
    // carries the first one out meanwhile; the retry must find it.
    //
    // The test holds the retry's session by catching its server process as
    // it appears; on a loaded machine that race can be lost, and the retry
    // then searches before the stalled copy is stored. A client that does not
    // look before it appends stores two copies every time, so one round with a
    // single copy out of three is the pass.
    auto round = [&]() -> size_t {
        ok("list_folders", json::object());  // a session in the slot, the folder list cached
        // The account's inbox watcher opens a connection of its own beside the
        // slot's; both are stalled, so that the only new session is the retry's.
        auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Waits up to 30 s for both sessions, then goes on with those that are there.
        while (own_imap_processes().size() < 2 && std::chrono::steady_clock::now() < settle)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::set<pid_t> stalled = own_imap_processes();
        // With nothing to stall the round proves nothing; 0 copies makes the loop below try again.
        if (stalled.empty()) return 0;
        // A stopped process keeps its connection open, so the client meets silence and not a
        // disconnect. What it sends waits in the socket and is carried out once the process
        // continues.
        for (pid_t p : stalled) kill(p, SIGSTOP);
        std::atomic<bool> done{false};
        // Works beside the main thread, which is blocked in send_message. It waits for a new
        // session, holds it, lets the stalled one store its copy, and then lets the new one go on.
        std::thread conductor([&] {
            // Shorter than the 170 s the command is given, so the held sessions are released
            // before the test gives up on the answer.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
            std::set<pid_t> fresh;
            while (!done && std::chrono::steady_clock::now() < deadline) {
                for (pid_t p : own_imap_processes())
                    if (!stalled.count(p)) fresh.insert(p);
                if (!fresh.empty()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The retry's session waits while the stalled one finishes its APPEND.
            for (pid_t p : fresh) kill(p, SIGSTOP);
            // Only after the new sessions are stopped: the other way round, the retry could search
            // and append while the first copy is still being stored.
            for (pid_t p : stalled) kill(p, SIGCONT);
            // Background work of the account (its scheduler's pass, its inbox
            // watcher) may open sessions too: every session that starts before the
            // stalled APPEND is stored waits as well, so the retry's is among them.
            while (!done && std::chrono::steady_clock::now() < deadline &&
                   maildir_find(env("OSTREL_TEST_USER1"), "Hello " + token_).empty()) {
                // insert() reports true only for a process not seen before, so each later session
                // is stopped once.
                for (pid_t p : own_imap_processes())
                    if (!stalled.count(p) && fresh.insert(p).second) kill(p, SIGSTOP);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The first copy is on disk now, or the time is up. The retry's search goes on and
            // should find that copy.
            for (pid_t p : fresh) kill(p, SIGCONT);
        });
        json args = {{"accountId", account_->id}, {"message", message_to(env("OSTREL_TEST_USER2"))}};
        auto sent = drive().call("send_message", args, "main", std::chrono::seconds(170));
        // Ends the conductor's loops if the answer came early. The join must follow, because the
        // thread uses this round's local variables by reference.
        done = true;
        conductor.join();
        for (pid_t p : stalled) kill(p, SIGCONT);
        EXPECT_TRUE(sent.has_value());
        if (sent) EXPECT_EQ(*sent, ordered_json({{"ok", nullptr}})) << sent->dump();
        std::this_thread::sleep_for(std::chrono::seconds(2));  // anything still on its way
        // No draft was passed and only the sender's maildir is searched, so the copy delivered to
        // the recipient does not count.
        return maildir_find(env("OSTREL_TEST_USER1"), "Hello " + token_).size();
    };
    // Each attempt adds "r1", "r2" or "r3" to the same base token, so copies left by an earlier
    // round are not counted in a later one.
    const std::string base = token_;
    size_t copies = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        token_ = base + "r" + std::to_string(attempt);
        copies = round();
        if (copies == 1) break;
    }
    // `copies` holds the result of the last round, so three rounds with none or with two copies
    // fail here.
    EXPECT_EQ(copies, 1u) << "one Sent copy";
}

TEST_F(Compose, WithoutTheFolderListTheDraftIsKept) {
    // The server answers the folder list with a refusal and keeps the session:
    // nothing may then be asked of the draft's folder.
    FakeServer imap;
    // The expected dialogue, with P1 to P3 as the client's command tags. Login and the first LIST
    // succeed, the full list gets a NO, and the connection stays up for one more line of any kind,
    // so an attempt on the draft's folder would be recorded.
    imap.send("* OK [CAPABILITY IMAP4rev1] hi\r\n")
        .expect_prefix("P1 LOGIN ")
        .send("P1 OK [CAPABILITY IMAP4rev1] done\r\n")
        .expect_line("P2 LIST \"\" \"\"")
        .send("* LIST (\\Noselect) \"/\" \"\"\r\nP2 OK done\r\n")
        .expect_line("P3 LIST \"\" \"*\"")
        .send("P3 NO [SERVERBUG] the list is broken\r\n")
        .read_line()
        .close();
    imap.start();
    drive_.reset();
    // Takes the place of the account from SetUp. The fake's port is passed here, so the fake has
    // to be started before.
    account_ = std::make_unique<AccountFolder>(env("OSTREL_TEST_USER1"), env("OSTREL_TEST_PASS1"),
                                               std::to_string(imap.port()));
    auto records = json::parse(read_file(account_->data / "accounts.json"));
    // The fake speaks plain text only, so the stored account must not ask for TLS. The file is
    // changed before call() starts the session that uses it.
    records[0]["imap"]["security"] = "plain";
    std::ofstream(account_->data / "accounts.json") << records.dump(2);

    auto sent = call("send_message", {{"message", message_to(env("OSTREL_TEST_USER2"))},
                                      {"draft", {{"folder", "Drafts"}, {"uid", 7}}}});
    // Neither the Sent copy nor the removal of the draft can be done without the folder list, yet
    // the message went out, so the answer is a plain success.
    EXPECT_EQ(sent, ordered_json({{"ok", nullptr}})) << sent.dump();
    EXPECT_EQ(outbox_find(token_).size(), 1u);
    // The session is ended first, so that the fake's script can finish and its record of lines is
    // complete when it is searched.
    drive_->finish();
    EXPECT_TRUE(imap.wait(std::chrono::seconds(10)));
    // Matches the words anywhere in a line, so "UID STORE" and "UID EXPUNGE" are caught as well.
    for (const auto& line : imap.lines())
        for (const char* word : {"SELECT", "STORE", "EXPUNGE"})
            EXPECT_EQ(line.find(word), std::string::npos) << line;
}

TEST_F(Compose, ASentMessageIsNotReportedAsFailedWhenTheFolderListFails) {
    // IMAP unreachable, SMTP fine: once the server took the message, the
    // missing Sent copy is only a warning, or the user would send it again.
    drive_.reset();
    // The last argument is the IMAP port, and no mail server answers on port 1; the SMTP settings
    // stay usable.
    account_ = std::make_unique<AccountFolder>(env("OSTREL_TEST_USER1"), env("OSTREL_TEST_PASS1"), "1");
    auto sent = call("send_message", {{"message", message_to(env("OSTREL_TEST_USER2"))},
                                      {"draft", {{"folder", "Drafts"}, {"uid", 1}}}});
    EXPECT_EQ(sent, ordered_json({{"ok", nullptr}})) << sent.dump();
    // Exactly one: the IMAP failure must not lead to a second sending either.
    EXPECT_EQ(outbox_find(token_).size(), 1u);
    // Recipients are remembered because SMTP took the message, whatever became of the Sent copy.
    ASSERT_TRUE(drive().wait_contacts_written());
    EXPECT_TRUE(account_->contacts().contains(env("OSTREL_TEST_USER2")));
}
