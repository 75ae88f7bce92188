// save_mail_rules through scripts/drive against a scripted ManageSieve peer:
// the commands a save sends, in their order, with the scripts it uploads, as
// the peer received them. dovecot shows what a save leaves behind; only a
// scripted peer shows the commands themselves and lets one of them be
// refused. Only the keyring of the test peers is used, under an address of
// this test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "app/store/secrets.h"
#include "core/sieve/rules.h"
#include "core/sieve/script.h"
#include "tests/integration/accounts/drive_session.h"
#include "tests/support/fake_server.h"

using namespace ostrel_test;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;
namespace sieve = pevo_core::sieve;

namespace {

// Gives an empty string for an unset variable, so SetUp can test for the session bus with empty().
std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Serves as the base for one_rule() and also as the mark of a save with nothing to run: the first
// test compares each case's document with it to know which uploads to expect.
const json kEmpty = json::parse(R"({"autoReply": {"enabled": false, "subject": "", "message": "", "start": null,
                                    "end": null, "zone": null, "days": 1}, "rules": []})");

json one_rule() {
    json d = kEmpty;
    d["rules"] = json::parse(R"([{"id": "r1", "name": "r1", "enabled": true, "matchAll": true,
        "conditions": [{"field": "subject", "op": "contains", "value": "invoice"}],
        "actions": [{"type": "flag"}], "stop": false}])");
    return d;
}

// std::get throws if the document was not accepted as rules, so a mistake in the test's own JSON
// cannot pass unnoticed.
sieve::MailRules rules_of(const json& doc) { return std::get<sieve::MailRules>(sieve::rules_from_value(doc)); }

// Answers GETSCRIPT with a counted literal: "hello" becomes {5}, a line break, the five bytes, a
// line break and OK. The count covers the text alone, in bytes, without the line break that
// follows it.
std::string literal_reply(const std::string& text) {
    return "{" + std::to_string(text.size()) + "}\r\n" + text + "\r\nOK\r\n";
}

// A script the program did not write. Its line ends are CR LF, so a copy that changed them would
// not compare equal.
const std::string kForeign = "require \"fileinto\";\r\nif header :contains \"subject\" \"x\" { fileinto \"X\"; }\r\n";

// One command the peer expects, with its answer.
struct Step {
    std::string command;  // the whole line, or the part before a literal
    std::string reply = "OK\r\n";
    // Set for commands that carry a script. The peer then reads the counted bytes after the
    // command as well, and keeps them for literals().
    bool literal = false;
};
Step lit(std::string command, std::string reply = "OK\r\n") { return {std::move(command), std::move(reply), true}; }

// Runs the program against one scripted peer at a time, with a data directory and a keyring entry
// of its own. In a test, peer() must come before save(): the program is started by the first save
// and needs the port in its environment by then. After that, the program stays and each case
// brings a new peer on the same port.
class SaveWire : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves out the test body, but TearDown still runs. That is why TearDown
        // checks that email_ and root_ were set.
        if (env_or_empty("DBUS_SESSION_BUS_ADDRESS").empty()) GTEST_SKIP() << "run through scripts/with-test-servers";
        // The address comes from a range reserved for documentation, so no real server is reached.
        setenv("PEVO_SERVER_URL", "http://192.0.2.1", 1);
        // mkdtemp writes the final name into this buffer, so it has to be an array that can be
        // changed and not a string literal.
        char tmpl[] = "/tmp/ostrel-rules-wire-XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ / "data");
        // The process id keeps test runs that share a keyring from using each other's entry.
        email_ = "rules-wire-" + std::to_string(getpid()) + "@ostrel.test";
        // IMAP "plain" to the local host makes the ManageSieve endpoint plain
        // too, on the port of PEVO_SIEVE_PORT.
        ordered_json record = {
            {"id", id_},
            {"email", email_},
            {"displayName", "Rules Wire"},
            {"providerId", "p-test"},
            {"providerName", "Test"},
            {"imap", {{"host", "127.0.0.1"}, {"port", 1}, {"security", "plain"}}},
            {"smtp", {{"host", "127.0.0.1"}, {"port", 1}, {"security", "plain"}}},
            {"color", "#0F6CBD"},
            {"signature", ""},
        };
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before the program can read it.
        std::ofstream(root_ / "data" / "accounts.json") << ordered_json::array({record}).dump(2);
        ASSERT_TRUE(ovelta_lib::secrets::save_password(email_, "secret"));
    }
    void TearDown() override {
        // The program goes first, so that it no longer uses the peer, the password or the
        // directory when these are removed.
        drive_.reset();
        peer_.reset();
        if (!email_.empty()) ovelta_lib::secrets::delete_password(email_);
        if (!root_.empty()) fs::remove_all(root_);
    }

    // A peer that greets, takes the login, answers LISTSCRIPTS with `listing`
    // and then expects exactly `steps` and LOGOUT.
    FakeServer& peer(const std::string& listing, const std::vector<Step>& steps, bool include = true) {
        // The old peer has to let go of the port before the next one can listen on it.
        peer_.reset();
        peer_.emplace();
        // Only the announced extensions differ. Without "include", the program has no way to run a
        // foreign script next to its own.
        std::string sieve = include ? "fileinto include vacation" : "fileinto vacation";
        // Of AUTHENTICATE only the beginning is compared, because the credentials follow it on the
        // same line.
        peer_->send("\"IMPLEMENTATION\" \"fake\"\r\n\"SASL\" \"PLAIN\"\r\n\"SIEVE\" \"" + sieve + "\"\r\nOK\r\n")
            .expect_prefix("AUTHENTICATE \"PLAIN\" ")
            .send("OK\r\n")
            .expect_line("LISTSCRIPTS")
            .send(listing + "OK\r\n");
        for (const auto& s : steps) {
            if (s.literal)
                peer_->expect_literal(s.command);
            else
                peer_->expect_line(s.command);
            peer_->send(s.reply);
        }
        peer_->expect_line("LOGOUT").send("OK\r\n").close();
        // The first peer picks its port and puts it in the environment, which the program gets
        // when it starts. Later peers must take the same port, as a change to this process's
        // environment would no longer reach the running program.
        if (port_ == 0) {
            peer_->start();
            port_ = peer_->port();
            setenv("PEVO_SIEVE_PORT", std::to_string(port_).c_str(), 1);
        } else {
            peer_->start(port_);
        }
        // The reference holds only until the next call of peer(), which destroys this object.
        return *peer_;
    }

    ordered_json save(const json& doc) {
        // Started on the first save and then kept, so the cases of one test go through the same
        // running program.
        if (!drive_) drive_.emplace(root_ / "data");
        auto a = drive_->call("save_mail_rules", {{"accountId", id_}, {"rules", doc}}, "main",
                              std::chrono::seconds(60));
        EXPECT_TRUE(a.has_value()) << "save_mail_rules was not answered";
        // Without an answer the caller gets an empty object. Its comparison then fails as usual,
        // and nothing is read from an empty optional.
        return a.value_or(ordered_json::object());
    }

    // The peer played its script through, and heard nothing after LOGOUT.
    void expect_script_played(const std::string& what) {
        // Waits for the peer to finish before its failure and its received bytes are read.
        EXPECT_TRUE(peer_->wait(std::chrono::seconds(10))) << what;
        EXPECT_EQ(peer_->failure(), std::nullopt) << what;
        std::string got = peer_->received();
        // The leading line break shows that LOGOUT is a line of its own, and ending on it shows
        // that nothing came after. The message quotes at most the last 200 bytes; the minimum
        // keeps the start from going below zero for shorter texts.
        EXPECT_TRUE(got.ends_with("\r\nLOGOUT\r\n")) << what << ": " << got.substr(got.size() - std::min<size_t>(200, got.size()));
    }

    fs::path root_;
    std::string email_;
    const std::string id_ = "acc-rules-wire";
    // Zero until the first peer has started; from then on the port shared by all peers of the
    // test.
    std::uint16_t port_ = 0;
    std::optional<FakeServer> peer_;
    std::optional<DriveSession> drive_;
};

const ordered_json kSaved = ordered_json::parse(R"({"ok":null})");

TEST_F(SaveWire, CommandsInOrderForEachStateOfTheServer) {
    const json rule = one_rule();
    // The stored scripts are made with the program's own renderer, so that the program recognises
    // them as its own. The two differ only in whether "filters" is included.
    const std::string own_with_filters = sieve::render_sieve_script(rules_of(rule), email_, "filters");
    const std::string own_alone = sieve::render_sieve_script(rules_of(rule), email_, std::nullopt);
    struct Case {
        const char* what;
        std::string listing;
        json doc;
        std::vector<Step> steps;
        // Literals as uploaded: CHECKSCRIPT, then the backup, then PUTSCRIPT "ovelta".
        std::optional<std::string> included;  // what the stored script includes
        // Whether the save must first copy a foreign "ovelta" to "ovelta.bak", which adds one
        // literal.
        bool backup = false;
    } cases[] = {
        {"no script on the server", "", rule,
         {lit("CHECKSCRIPT"), lit("PUTSCRIPT \"ovelta\""), {"SETACTIVE \"ovelta\""}}, std::nullopt},
        {"a foreign active script and a foreign inactive \"ovelta\"", "\"filters\" ACTIVE\r\n\"ovelta\"\r\n", rule,
         {lit("CHECKSCRIPT"), {"GETSCRIPT \"ovelta\"", literal_reply(kForeign)}, lit("PUTSCRIPT \"ovelta.bak\""),
          lit("PUTSCRIPT \"ovelta\""), {"SETACTIVE \"ovelta\""}},
         "filters", true},
        // Fetched once, to find the kept script; the program's own needs no copy.
        {"the program's script active, including filters", "\"ovelta\" ACTIVE\r\n\"filters\"\r\n", rule,
         {{"GETSCRIPT \"ovelta\"", literal_reply(own_with_filters)}, lit("CHECKSCRIPT"), lit("PUTSCRIPT \"ovelta\""),
          {"SETACTIVE \"ovelta\""}},
         "filters"},
        {"the program's script active, its included script gone", "\"ovelta\" ACTIVE\r\n", rule,
         {{"GETSCRIPT \"ovelta\"", literal_reply(own_with_filters)}, lit("CHECKSCRIPT"), lit("PUTSCRIPT \"ovelta\""),
          {"SETACTIVE \"ovelta\""}},
         std::nullopt},
        {"nothing to run, the program's script active with filters", "\"filters\"\r\n\"ovelta\" ACTIVE\r\n", kEmpty,
         {{"GETSCRIPT \"ovelta\"", literal_reply(own_with_filters)}, {"SETACTIVE \"filters\""},
          {"DELETESCRIPT \"ovelta\""}},
         std::nullopt},
        {"nothing to run, the program's script active alone", "\"ovelta\" ACTIVE\r\n", kEmpty,
         {{"GETSCRIPT \"ovelta\"", literal_reply(own_alone)}, {"SETACTIVE \"\""}, {"DELETESCRIPT \"ovelta\""}},
         std::nullopt},
        {"nothing to run, a foreign inactive \"ovelta\"", "\"ovelta\"\r\n\"filters\" ACTIVE\r\n", kEmpty,
         {{"GETSCRIPT \"ovelta\"", literal_reply(kForeign)}, lit("PUTSCRIPT \"ovelta.bak\""),
          {"DELETESCRIPT \"ovelta\""}},
         std::nullopt, true},
        {"nothing to run, no \"ovelta\"", "\"filters\" ACTIVE\r\n", kEmpty, {}, std::nullopt},
    };
    // The peer holds no state between cases. What the server seems to contain comes only from the
    // listing and the GETSCRIPT replies of each case.
    for (const auto& c : cases) {
        peer(c.listing, c.steps);
        EXPECT_EQ(save(c.doc).dump(), kSaved.dump()) << c.what;
        expect_script_played(c.what);

        std::vector<std::string> lines = peer_->lines();
        // The case with a foreign active script has five steps, so eight lines are expected.
        // Literals are counted apart from lines.
        ASSERT_EQ(lines.size(), c.steps.size() + 3) << c.what;  // AUTHENTICATE, LISTSCRIPTS, ..., LOGOUT
        std::vector<std::string> literals = peer_->literals();
        if (c.doc == kEmpty) {
            // With nothing to run no new script is checked or stored, so the only possible upload
            // is the backup.
            EXPECT_EQ(literals.size(), c.backup ? 1u : 0u) << c.what;
        } else {
            // What was checked is what was stored, and the rules line reads back.
            ASSERT_EQ(literals.size(), c.backup ? 3u : 2u) << c.what;
            // The first literal belongs to CHECKSCRIPT and the last to PUTSCRIPT "ovelta". A
            // backup lies between them and does not disturb this comparison.
            EXPECT_EQ(literals.front(), literals.back()) << c.what;
            EXPECT_EQ(sieve::find_included_script(literals.back()), c.included) << c.what;
            EXPECT_TRUE(sieve::is_own_script(literals.back())) << c.what;
        }
        // The foreign script is copied byte for byte.
        if (c.backup) {
            // The backup is the only literal when there is nothing to run. With a rule it comes
            // second, after the checked script.
            EXPECT_EQ(literals[c.doc == kEmpty ? 0 : 1], kForeign) << c.what;
        }
    }
}

// Each list of steps ends with the refused command, after which the peer accepts only LOGOUT. A
// save that went on regardless would send a line the peer does not expect.
TEST_F(SaveWire, ARefusalStopsTheSaveBeforeTheNextCommand) {
    const std::string include_message =
        "the server does not support the Sieve \"include\" extension, so the active script \"filters\" cannot keep "
        "running next to the rules; it was left unchanged";
    struct Case {
        const char* what;
        std::string listing;
        std::vector<Step> steps;
        bool include;
        // The exact error object the save must answer with. It is compared as text, so the order
        // of its keys counts too.
        ordered_json error;
    } cases[] = {
        {"the server lacks include", "\"filters\" ACTIVE\r\n", {}, false,
         {{"code", "protocol"}, {"message", include_message}}},
        {"CHECKSCRIPT refused", "", {lit("CHECKSCRIPT", "NO \"line 3: unknown command\"\r\n")}, true,
         {{"code", "protocol"}, {"message", "line 3: unknown command"}}},
        {"the backup refused", "\"ovelta\"\r\n",
         {lit("CHECKSCRIPT"), {"GETSCRIPT \"ovelta\"", literal_reply(kForeign)},
          lit("PUTSCRIPT \"ovelta.bak\"", "NO (QUOTA/MAXSCRIPTS) \"too many scripts\"\r\n")},
         true,
         {{"code", "protocol"},
          {"message", "the existing \"ovelta\" script was not written by the app and could not be copied to "
                      "\"ovelta.bak\" first, so it was left unchanged: too many scripts"}}},
        {"SETACTIVE refused", "",
         {lit("CHECKSCRIPT"), lit("PUTSCRIPT \"ovelta\""), {"SETACTIVE \"ovelta\"", "NO \"not now\"\r\n"}}, true,
         {{"code", "protocol"}, {"message", "not now"}}},
        {"the peer says BYE", "", {lit("CHECKSCRIPT", "BYE \"shutting down\"\r\n")}, true,
         {{"code", "network"}, {"message", "127.0.0.1: shutting down"}}},
    };
    for (const auto& c : cases) {
        FakeServer& p = peer(c.listing, c.steps, c.include);
        auto answer = save(one_rule());
        EXPECT_EQ(answer.dump(), ordered_json({{"error", c.error}}).dump()) << c.what;
        EXPECT_TRUE(p.wait(std::chrono::seconds(10))) << c.what;
        std::string got = p.received();
        // c.what is a plain char pointer, so without the string_view the comparison would be
        // between addresses and not texts. The peer's script still lists LOGOUT in this case,
        // which never comes, so failure() is checked only in the other branch.
        if (std::string_view(c.what) == "the peer says BYE") {
            // An ended session is not spoken to again.
            EXPECT_FALSE(got.ends_with("LOGOUT\r\n")) << c.what;
        } else {
            EXPECT_EQ(p.failure(), std::nullopt) << c.what;
            EXPECT_TRUE(got.ends_with("\r\nLOGOUT\r\n")) << c.what;
        }
    }
}

}  // namespace
