// Login and STARTTLS against the scripted fake server: which mechanism is
// chosen, what the credentials look like on the wire, how refusals map to
// error kinds, and that no downgrade ever gets a credential.
#include "core/imap/client.h"

#include "tests/support/fake_server.h"
#include "tests/support/run_async.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace pevo_core;
using namespace pevo_core::imap;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using ostrel_test::FakeServer;
using ostrel_test::run_async;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

net::Limits login_limits() {
    net::Limits l;
    l.connect = 2s;
    l.handshake = 2s;
    l.greeting = 2s;
    l.read = 2s;
    l.write = 2s;
    l.logout = 300ms;
    l.close = 200ms;
    return l;
}

ServerSettings settings_for(const FakeServer& s, Security security, std::string host = "127.0.0.1") {
    ServerSettings st;
    st.login = "alice@ostrel.test";
    st.imap = Endpoint{std::move(host), s.port(), security};
    st.smtp = Endpoint{"127.0.0.1", 1, Security::Plain};
    return st;
}

// What a login gave; the session itself cannot outlive the test's io_context.
struct Outcome {
    std::optional<CoreError> err;
    std::vector<std::string> caps;
    bool tls = false;
    uint32_t tags = 0;
    bool selected = false;

    explicit operator bool() const { return !err; }
    const CoreError& error() const { return *err; }
    const Outcome* operator->() const { return this; }
};

Outcome login(FakeServer& server, Security security, const std::string& password = "pw") {
    server.start();
    return run_async([&]() -> awaitable<Outcome> {
        auto s = co_await connect_and_login(settings_for(server, security), password, login_limits());
        Outcome out;
        if (!s) {
            out.err = s.error();
            co_return out;
        }
        out.caps = s->conn.capabilities;
        out.tls = s->conn.stream.is_tls();
        out.tags = s->conn.tag_counter;
        out.selected = s->selected.has_value();
        co_return out;
    });
}

// base64 of "\0alice@ostrel.test\0pw"
const std::string kPlainPw = "AGFsaWNlQG9zdHJlbC50ZXN0AHB3";

}  // namespace

TEST(ImapLogin, LoginBadFallsBackToAuthenticatePlainWithSaslIr) {
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] hi\r\n")
        .expect_line("P1 LOGIN \"alice@ostrel.test\" \"pw\"")
        .send("P1 BAD not here\r\n")
        .expect_line("P2 AUTHENTICATE PLAIN " + kPlainPw)
        .send("* CAPABILITY IMAP4rev1 IDLE MOVE\r\nP2 OK welcome\r\n");
    auto s = login(server, Security::Plain);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->caps, (std::vector<std::string>{"IMAP4REV1", "IDLE", "MOVE"}));
    EXPECT_FALSE(s->selected);
    EXPECT_EQ(server.failure(), std::nullopt);
}

TEST(ImapLogin, AuthenticatePlainWithoutSaslIrWaitsForContinuation) {
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN] hi\r\n")
        .expect_line("P1 AUTHENTICATE PLAIN")
        .send("+ \r\n")
        .expect_line(kPlainPw)
        .send("P1 OK [CAPABILITY IMAP4rev1 UIDPLUS] in\r\n");
    auto s = login(server, Security::Plain);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->caps, (std::vector<std::string>{"IMAP4REV1", "UIDPLUS"}));
    EXPECT_EQ(server.failure(), std::nullopt);
}

TEST(ImapLogin, AuthenticateRefusedAtOnceEndsWithItsCompletion) {
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN] hi\r\n")
        .expect_line("P1 AUTHENTICATE PLAIN")
        .send("P1 NO [AUTHENTICATIONFAILED] nope\r\n");
    auto s = login(server, Security::Plain);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), ErrorKind::Auth);
    EXPECT_EQ(s.error().text(), "nope");
}

TEST(ImapLogin, PasswordsAreQuotedOrSentAsLiterals) {
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1] hi\r\n")
        .expect_line("P1 LOGIN \"alice@ostrel.test\" {7}")
        .send("+ ok\r\n")
        .read_bytes(7)
        .expect_line("")
        .send("P1 OK in\r\n")
        .expect_line("P2 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1\r\nP2 OK\r\n");
    auto s = login(server, Security::Plain, "gr\xC3\xBC\xC3\x9F" "e");
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_THAT(server.received(), HasSubstr("gr\xC3\xBC\xC3\x9F" "e\r\n"));
    EXPECT_EQ(server.failure(), std::nullopt);
}

TEST(ImapLogin, RefusalsMapToKinds) {
    struct Case {
        std::string answer;
        ErrorKind kind;
        std::string text;
        bool retried_with_plain;
    } cases[] = {
        {"P1 NO [UNAVAILABLE] try later", ErrorKind::Network, "server temporarily unavailable: try later", false},
        {"P1 NO [PRIVACYREQUIRED] use TLS", ErrorKind::Tls, "the server requires TLS: use TLS", false},
        {"P1 NO", ErrorKind::Auth, "no details", false},
        {"P1 NO [AUTHENTICATIONFAILED] Authentication failed.", ErrorKind::Auth, "Authentication failed.", false},
        {"P1 BAD [CLIENTBUG] what", ErrorKind::Protocol, "login rejected: what", false},
    };
    for (const auto& c : cases) {
        FakeServer server;
        server.send("* OK [CAPABILITY IMAP4rev1] hi\r\n").expect_prefix("P1 LOGIN ").send(c.answer + "\r\n").read_line();
        auto s = login(server, Security::Plain);
        ASSERT_FALSE(s) << c.answer;
        EXPECT_EQ(s.error().kind(), c.kind) << c.answer;
        EXPECT_EQ(s.error().text(), c.text);
        EXPECT_THAT(server.received(), Not(HasSubstr("AUTHENTICATE"))) << "a LOGIN answered NO is not retried";
    }
}

TEST(ImapLogin, LoginDisabledWithoutPlainSendsNothing) {
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] hi\r\n").read_line();
    auto s = login(server, Security::Plain);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), ErrorKind::Tls);
    EXPECT_EQ(s.error().text(), "the server does not allow login on this connection");
    server.wait(2s);
    EXPECT_EQ(server.received(), "");
}

TEST(ImapStartTls, UpgradesAndTagsContinue) {
    const auto& certs = ostrel_test::test_certs();
    FakeServer server;
    server.send("* OK hi\r\n")
        .expect_line("P1 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\nP1 OK\r\n")
        .expect_line("P2 STARTTLS")
        .send("P2 OK begin TLS\r\n")
        .start_tls(certs.cert, certs.key)
        .expect_line("P3 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR\r\nP3 OK\r\n")
        .expect_line("P4 LOGIN \"alice@ostrel.test\" \"pw\"")
        .send("P4 OK [CAPABILITY IMAP4rev1 IDLE] in\r\n");
    auto s = login(server, Security::StartTls);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_TRUE(s->tls);
    EXPECT_EQ(s->tags, 4u);
    EXPECT_EQ(server.failure(), std::nullopt);
}

TEST(StartTlsDowngrade, ServerWithoutStartTlsGetsNoCredentials) {
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n").read_line();
    auto s = login(server, Security::StartTls);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), ErrorKind::TlsConnect);
    EXPECT_EQ(s.error().text(), "127.0.0.1 does not offer STARTTLS");
    server.wait(2s);
    EXPECT_EQ(server.received(), "") << "not even a command";
}

TEST(StartTlsDowngrade, StartTlsRefusedGetsNoCredentials) {
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n")
        .expect_line("P1 STARTTLS")
        .send("P1 NO [ALERT] not today\r\n")
        .read_line();
    auto s = login(server, Security::StartTls);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), ErrorKind::Tls);
    EXPECT_EQ(s.error().text(), "STARTTLS refused: not today");
    server.wait(2s);
    EXPECT_THAT(server.received(), Not(HasSubstr("LOGIN")));
}

TEST(StartTlsDowngrade, PreauthGreetingIsRefused) {
    FakeServer server;
    server.send("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] already in\r\n").read_line();
    auto s = login(server, Security::StartTls);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), ErrorKind::Tls);
    EXPECT_EQ(s.error().text(), "127.0.0.1 sent a PREAUTH greeting on a connection that must start TLS");
    server.wait(2s);
    EXPECT_EQ(server.received(), "");
}

TEST(StartTlsDowngrade, BytesAfterTheStartTlsAnswerAreNeverRead) {
    // In the same packet as the answer: they land in the read buffer.
    FakeServer same_packet;
    same_packet.send("* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n")
        .expect_line("P1 STARTTLS")
        .send("P1 OK begin\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n")
        .read_line();
    auto s = login(same_packet, Security::StartTls);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), ErrorKind::Tls);
    EXPECT_EQ(s.error().text(), "unexpected data after STARTTLS");
    same_packet.wait(2s);
    EXPECT_THAT(same_packet.received(), Not(HasSubstr("LOGIN")));
    EXPECT_THAT(same_packet.received(), Not(HasSubstr("AUTHENTICATE")));

    // In a later packet, before the handshake: they wait on the socket.
    FakeServer later;
    later.send("* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n")
        .expect_line("P1 STARTTLS")
        .send("P1 OK begin\r\n")
        .send("* OK injected\r\n")
        .read_line();
    auto t = login(later, Security::StartTls);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind(), ErrorKind::Tls);
    later.wait(2s);
    EXPECT_THAT(later.received(), Not(HasSubstr("LOGIN")));
}

TEST(StartTlsDowngrade, PlainToAnotherHostIsRefusedBeforeConnecting) {
    FakeServer server;
    server.start();
    auto s = run_async([&]() -> awaitable<Result<void>> {
        auto r = co_await connect_and_login(settings_for(server, Security::Plain, "10.0.0.1"), "pw", login_limits());
        if (!r) co_return fail(r.error());
        co_return ok();
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), ErrorKind::Tls);
    EXPECT_EQ(s.error().text(), "unencrypted connections are only allowed to localhost, not 10.0.0.1");
    EXPECT_FALSE(server.connected());
}
