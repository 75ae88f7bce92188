// The IMAP connection and login against the real dovecot of scripts/test-servers.
#include "core/imap/client.h"
#include "core/imap/uidset.h"
#include "core/utf7.h"

#include "tests/support/run_async.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace pevo_core;
using namespace pevo_core::imap;
using boost::asio::awaitable;
using ostrel_test::run_async;
using ::testing::Contains;

namespace {

// A variable that is not set reads as empty, since a std::string must not be built from a null
// pointer.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Address and login of the test server, read from the environment when the object is made. A
// missing port goes through atoi("") and becomes 0, which present() takes as absent.
struct Peers {
    std::string host = env("OSTREL_TEST_HOST");
    uint16_t imap = static_cast<uint16_t>(std::atoi(env("OSTREL_TEST_IMAP_PORT").c_str()));
    uint16_t imaps = static_cast<uint16_t>(std::atoi(env("OSTREL_TEST_IMAPS_PORT").c_str()));
    std::string user = env("OSTREL_TEST_USER2");
    std::string pass = env("OSTREL_TEST_PASS2");

    bool present() const { return !host.empty() && imap != 0 && imaps != 0 && !user.empty(); }

    // Only implicit TLS has a port of its own; plain and STARTTLS both start on the plain port.
    // The smtp endpoint just fills the structure, as these tests speak IMAP only.
    ServerSettings settings(Security security) const {
        ServerSettings s;
        s.login = user;
        s.imap = Endpoint{host, security == Security::Tls ? imaps : imap, security};
        s.smtp = Endpoint{host, 1, Security::Plain};
        return s;
    }
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and must
// leave the test body itself. It also declares the variable p there.
#define REQUIRE_PEERS(p)                                                       \
    Peers p;                                                                   \
    if (!p.present()) GTEST_SKIP() << "run through scripts/with-test-servers"

// What remains of a login after the connection is gone. kind means something only when error is
// filled. A successful login leaves it at Network, so a test expecting Auth or Tls cannot pass by
// logging in.
struct LoginSummary {
    std::string error;
    ErrorKind kind = ErrorKind::Network;
    std::vector<std::string> caps;
    bool tls = false;
    uint32_t tags = 0;
};

LoginSummary login_and_logout(const ServerSettings& s, const std::string& password) {
    return run_async([&]() -> awaitable<LoginSummary> {
        LoginSummary out;
        auto session = co_await connect_and_login(s, password);
        if (!session) {
            out.error = session.error().text();
            out.kind = session.error().kind();
            co_return out;
        }
        // The values are copied out first, because the session is moved into logout_and_close. The
        // tag count therefore covers only the commands up to the end of the login.
        out.caps = session->conn.capabilities;
        out.tls = session->conn.stream.is_tls();
        out.tags = session->conn.tag_counter;
        co_await logout_and_close(std::move(*session));
        co_return out;
    });
}

// The mailbox outlives a single run of the test, so the folder name is drawn from random_device to
// keep runs from meeting in the same folder.
std::string random_name() {
    std::random_device rd;
    return "wire-test-" + std::to_string(rd()) + std::to_string(rd());
}

}  // namespace

TEST(ImapServer, PlainToLoopbackLogsInWithCapabilities) {
    REQUIRE_PEERS(p);
    auto r = login_and_logout(p.settings(Security::Plain), p.pass);
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.tls);
    for (const char* cap : {"IMAP4REV1", "IDLE", "LITERAL+", "UIDPLUS", "MOVE", "ESEARCH", "SPECIAL-USE"})
        EXPECT_THAT(r.caps, Contains(cap));
}

TEST(ImapServer, StartTlsUpgradesBeforeLogin) {
    REQUIRE_PEERS(p);
    // Uses the same port as the plain login above, so the connection begins unencrypted and
    // is_tls() is true only if the upgrade took place.
    auto r = login_and_logout(p.settings(Security::StartTls), p.pass);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.tls);
    EXPECT_GE(r.tags, 2u) << "STARTTLS and at least one command after it share one tag counter";
    EXPECT_THAT(r.caps, Contains("IMAP4REV1"));
    EXPECT_THAT(r.caps, ::testing::Not(Contains("STARTTLS"))) << "capabilities were learned again over TLS";
}

TEST(ImapServer, ImplicitTls) {
    REQUIRE_PEERS(p);
    auto r = login_and_logout(p.settings(Security::Tls), p.pass);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.tls);
    EXPECT_THAT(r.caps, Contains("IDLE"));
}

TEST(ImapServer, WrongPasswordIsAnAuthError) {
    REQUIRE_PEERS(p);
    // Tried with and without encryption, as the refusal must be classed the same way on both.
    for (auto security : {Security::Plain, Security::Tls}) {
        auto r = login_and_logout(p.settings(security), p.pass + "-wrong");
        EXPECT_EQ(r.kind, ErrorKind::Auth) << r.error;
        EXPECT_FALSE(r.error.empty());
        EXPECT_THAT(r.error, ::testing::Not(::testing::StartsWith("[")))
            << "the detail comes without its response code";
    }
}

TEST(ImapServer, ImplicitTlsOnThePlainPortGivesThePortHint) {
    REQUIRE_PEERS(p);
    auto s = p.settings(Security::Tls);
    // Sends the TLS client to the port where the server speaks plain IMAP, so the handshake cannot
    // succeed and the error has to carry the hint.
    s.imap.port = p.imap;
    auto r = login_and_logout(s, p.pass);
    EXPECT_EQ(r.kind, ErrorKind::Tls);
    EXPECT_THAT(r.error, ::testing::HasSubstr("(does the port expect STARTTLS or plain instead of TLS?)"));
}

// A 1 MB message goes up as a literal (non-synchronising and synchronising)
// and comes back as one, byte for byte.
TEST(ImapServer, OneMegabyteLiteralEachWay) {
    REQUIRE_PEERS(p);
    const std::string folder = random_name();
    std::string body;
    // The fixed seed gives the same letters on each run, so a difference can be reproduced.
    std::mt19937 rng(7);
    // Each round adds 76 letters and CRLF, 78 bytes. The loop ends after 13444 lines with 1048632
    // bytes, just over the megabyte.
    while (body.size() < 1024 * 1024) {
        std::string line;
        for (int i = 0; i < 76; ++i) line += static_cast<char>('A' + rng() % 26);
        body += line + "\r\n";
    }
    const std::string message = "From: bob@ostrel.test\r\nTo: bob@ostrel.test\r\nSubject: big\r\n"
                                "Message-ID: <" + folder + "@ostrel.test>\r\n\r\n" + body;

    // Returns a text instead of asserting inside: the fatal gtest macros use a plain return, which
    // a coroutine does not allow. The text is either the error of the step that failed or one
    // verdict for each message.
    auto outcome = run_async([&]() -> awaitable<std::string> {
        auto session = co_await connect_and_login(p.settings(Security::Plain), p.pass);
        if (!session) co_return "login: " + session.error().text();
        ImapConnection& c = session->conn;
        std::string out;

        auto create = command_new("CREATE ");
        utf7::encode_mailbox_name(create, folder);
        auto created = command_failed_error(co_await run_command(c, create), "CREATE");
        if (!created) co_return created.error().text();

        std::vector<uint32_t> uids;
        // Sets the connection's flag by hand to choose the form of the literal. With true the
        // message follows its length at once; with false the client has to wait for the server's
        // go-ahead.
        for (bool literal_plus : {true, false}) {
            c.literal_plus = literal_plus;
            auto append = command_new("APPEND ");
            utf7::encode_mailbox_name(append, folder);
            push_raw_text(append, " (\\Seen) ");
            append.parts.push_back({CommandPart::Kind::Literal, message});
            auto appended = command_failed_error(co_await run_command(c, append), "APPEND");
            if (!appended) co_return appended.error().text();
            // The APPENDUID code of UIDPLUS names the UID the new message was given. Without it
            // the test would not know which messages to fetch.
            const auto& code = appended->completion.code;
            if (!code || code->kind != CodeKind::AppendUid) co_return "no APPENDUID";
            auto got = expand_uid_set(code->set);
            uids.insert(uids.end(), got.begin(), got.end());
        }
        // Puts the flag back to what the server announced, since the loop left it false.
        c.literal_plus = c.has_capability("LITERAL+");

        // APPEND names its folder, but UID FETCH works on the selected one, so the folder is
        // selected only now.
        auto select = command_new("SELECT ");
        utf7::encode_mailbox_name(select, folder);
        auto selected = command_failed_error(co_await run_command(c, select), "SELECT");
        if (!selected) co_return selected.error().text();

        for (uint32_t uid : uids) {
            auto fetched = command_failed_error(
                co_await run_command(c, command_from_text("UID FETCH " + std::to_string(uid) + " (UID BODY.PEEK[])")),
                "UID FETCH");
            if (!fetched) co_return fetched.error().text();
            // Stays false when no response carries the body, so a missing message is reported as
            // "differs;" like a changed one.
            bool found = false;
            for (const auto& line : fetched->responses) {
                auto r = line.get();
                // The server may send other untagged lines in between; those, and lines that do
                // not parse, are passed over.
                if (!r || r->kind != ImapResponse::Kind::Fetch) continue;
                for (const auto& a : r->attrs)
                    if (a.kind == FetchAttr::Kind::BodySection && a.data) found = *a.data == message;
            }
            out += found ? "same;" : "differs;";
        }

        (void)co_await run_command(c, command_new("CLOSE"));
        // Deleted only after the CLOSE above, when the folder is no longer selected. A failure is
        // added to the text, so it shows in the final comparison.
        auto del = command_new("DELETE ");
        utf7::encode_mailbox_name(del, folder);
        auto deleted = command_failed_error(co_await run_command(c, del), "DELETE");
        if (!deleted) out += deleted.error().text();
        co_await logout_and_close(std::move(*session));
        co_return out;
    });
    // One verdict for each APPEND, the non-synchronising one first. A further UID or an error text
    // would make the string differ.
    EXPECT_EQ(outcome, "same;same;");
}
