/*
 * Tests the SMTP client in two layers: its helper functions with fixed inputs, then whole sends
 * and limit probes over a local connection. A dialogue test writes the server's script first,
 * starts the server, and then runs the client coroutine to its end through run_async, which hands
 * back the result. The test compares that result with the exact error or value and, where it
 * matters, looks at what the server received. The last group covers STARTTLS that is absent,
 * refused or followed by stray bytes, where no login may reach the server.
 */
#include "core/smtp.h"

#include "tests/support/fake_server.h"
#include "tests/support/run_async.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace pevo_core {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// CoreError. It makes a failed comparison show the error's text.
inline void PrintTo(const CoreError& e, std::ostream* os) { *os << e.display(); }
}  // namespace pevo_core

namespace pevo_core::smtp {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using ostrel_test::FakeServer;
using ostrel_test::run_async;
using ostrel_test::test_certs;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The 1.5 s limit is shorter than the scripted stalls of 2 s and 3 s, so the client gives up
// before a silent server moves on. Raising it past those stalls would change what these tests
// measure.
net::Limits fast_limits() {
    net::Limits l;
    l.smtp = 1500ms;
    l.close = 300ms;
    return l;
}

Address addr(std::string email) { return Address{std::nullopt, std::move(email)}; }

// The second line of the text starts with a dot, so each message sent from here also needs dot
// stuffing.
compose::Outgoing message_to(std::vector<Address> to, std::vector<Address> bcc = {}) {
    compose::Outgoing m;
    m.to = std::move(to);
    m.bcc = std::move(bcc);
    m.subject = "Hello";
    m.text = "Line one\r\n.starts with a dot\r\n";
    return m;
}

// A line that starts with a dot gets a second one, so that ".\r\n" alone can mark the end: "."
// becomes "..", while "a.b" stays as it is. Lone line feeds and carriage returns become CRLF, and
// a missing last line end is added before the final dot. Empty input gives the end mark alone,
// without a blank line before it.
TEST(SmtpDotStuff, LineEndsAndLeadingDots) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
        {"a\r\nb", "a\r\nb\r\n.\r\n"},
        {".x\r\n..y\r\n.\r\n", "..x\r\n...y\r\n..\r\n.\r\n"},
        {"a\nb\rc\r\n", "a\r\nb\r\nc\r\n.\r\n"},
        {"", ".\r\n"},
        {"a.b\r\n", "a.b\r\n.\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(dot_stuff(c.in), c.out) << c.in;
}

// The first line of an EHLO reply is the server's greeting and is skipped, even if it looks like a
// limit.
TEST(SmtpSizeFromEhlo, ReadsTheFirstPositiveLimit) {
    using L = std::vector<std::string>;
    EXPECT_EQ(size_from_ehlo(L{"mx.example.com", "PIPELINING", "SIZE 35882577", "AUTH PLAIN LOGIN"}), 35882577u);
    EXPECT_EQ(size_from_ehlo(L{"SIZE 100", "PIPELINING"}), std::nullopt);  // the greeting line
    // The keyword matches in any case, and the next line shows that a plus sign before the number
    // is accepted.
    EXPECT_EQ(size_from_ehlo(L{"mx", "size 1000"}), 1000u);
    EXPECT_EQ(size_from_ehlo(L{"mx", "SIZE +1000"}), 1000u);
    // None of these gives a limit: no number, zero, trailing letters, a minus sign, a value above
    // the 64-bit maximum of about 1.8e19, and a sign without digits.
    for (const char* line : {"SIZE", "SIZE 0", "SIZE 12x", "SIZE -5", "SIZE 99999999999999999999", "SIZE +"})
        EXPECT_EQ(size_from_ehlo(L{"mx", line}), std::nullopt) << line;
    // A limit of zero is passed over and the search goes on, so the result is 7; the 9 after it is
    // not reached.
    EXPECT_EQ(size_from_ehlo(L{"mx", "SIZE 0", "SIZE 7", "SIZE 9"}), 7u);
    EXPECT_EQ(size_from_ehlo(L{"mx", "SIZE\t42"}), 42u);
}

// Recipients are collected from To, then Cc, then Bcc, and compared without regard to case. Here
// the blank entry is dropped, CAROL repeats carol and the Bcc bob repeats Bob, which leaves Bob,
// carol and dave. The first spelling is the one kept.
TEST(SmtpEnvelope, RecipientsTrimmedDeduplicatedAndChecked) {
    auto m = message_to({addr("Bob@Example.com"), addr("   "), addr(" carol@example.com ")},
                        {addr("bob@example.com"), addr("dave@example.com")});
    m.cc = {addr("CAROL@example.com")};
    auto env = build_envelope(addr(" alice@example.com "), m);
    ASSERT_TRUE(env) << env.error().text();
    EXPECT_EQ(env->from, "alice@example.com");
    EXPECT_EQ(env->to, (std::vector<std::string>{"Bob@Example.com", "carol@example.com", "dave@example.com"}));

    // Blank entries are dropped before addresses are checked, so the error is about having no
    // recipients and not about an invalid address.
    auto blank = build_envelope(addr("alice@example.com"), message_to({addr(" "), addr("")}));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), smtp_error("the message has no recipients"));

    // One bad recipient fails the whole envelope, although the other is valid. The message quotes
    // the trimmed address, whereas the sender's message further down quotes the address as it was
    // given.
    auto no_at = build_envelope(addr("alice@example.com"), message_to({addr("ok@example.com"), addr(" bob ")}));
    ASSERT_FALSE(no_at);
    EXPECT_EQ(no_at.error().kind(), ErrorKind::Smtp);
    EXPECT_THAT(no_at.error().text(), StartsWith("invalid recipient address \"bob\": "));

    auto bad_sender = build_envelope(addr(" nobody "), message_to({addr("ok@example.com")}));
    ASSERT_FALSE(bad_sender);
    EXPECT_THAT(bad_sender.error().text(), StartsWith("invalid sender address \" nobody \": "));

    // Recipients are checked before the sender.
    auto both = build_envelope(addr("nobody"), message_to({addr("bad")}));
    EXPECT_THAT(both.error().text(), StartsWith("invalid recipient address"));

    // Nothing can end a command line early.
    auto crlf = build_envelope(addr("alice@example.com"), message_to({addr("a@b.example\r\nRCPT TO:<x@y.example>")}));
    EXPECT_FALSE(crlf);
}

TEST(SmtpErrorText, ClassificationAndTexts) {
    struct Case {
        ClientError e;
        ErrorKind kind;
        std::string text;
    };
    // Code 535 turns a permanent error into an Auth error, while 550 stays Smtp. The number
    // appears in the text of permanent and transient errors, and an empty detail leaves out the
    // colon. The two Response rows differ in kind through their last field: false gives Smtp, true
    // gives Network.
    const Case cases[] = {
        {{ClientError::Permanent, 535, "5.7.8 bad credentials", false}, ErrorKind::Auth,
         "permanent error (535): 5.7.8 bad credentials"},
        {{ClientError::Permanent, 550, "5.7.1 no", false}, ErrorKind::Smtp, "permanent error (550): 5.7.1 no"},
        {{ClientError::Transient, 451, "4.3.0 later", false}, ErrorKind::Smtp, "transient error (451): 4.3.0 later"},
        {{ClientError::Tls, 0, "unexpected data after STARTTLS", false}, ErrorKind::Tls,
         "tls error: unexpected data after STARTTLS"},
        {{ClientError::Connection, 0, "connection timed out", true}, ErrorKind::Network,
         "Connection error: connection timed out"},
        {{ClientError::Network, 0, "", false}, ErrorKind::Network, "network error"},
        {{ClientError::Closed, 0, "", false}, ErrorKind::Network, "transport has been shut down"},
        {{ClientError::Response, 0, "", false}, ErrorKind::Smtp, "response error"},
        {{ClientError::Response, 0, "x", true}, ErrorKind::Network, "response error: x"},
        {{ClientError::Client, 0, "No compatible authentication mechanism was found", false}, ErrorKind::Smtp,
         "internal client error: No compatible authentication mechanism was found"},
    };
    for (const auto& c : cases) {
        CoreError e = smtp_error_text(c.e);
        EXPECT_EQ(e.kind(), c.kind) << c.text;
        EXPECT_EQ(e.text(), c.text);
    }
}

// Only the empty name becomes none. A name with spaces around it is kept untrimmed.
TEST(SmtpSenderMailbox, EmptyNameIsNone) {
    EXPECT_EQ(sender_mailbox("a@example.com", ""), (Address{std::nullopt, "a@example.com"}));
    EXPECT_EQ(sender_mailbox("a@example.com", " A "), (Address{" A ", "a@example.com"}));
}

// The name depends on the machine, so its form is checked and not its value. A space or a line
// break in it would spoil the EHLO line.
TEST(SmtpEhloName, IsAUsableName) {
    std::string name = ehlo_name();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find_first_of(" \r\n"), std::string::npos);
}

// ---- dialogues with the fake server -----------------------------------------

class SmtpDialogue : public ::testing::Test {
protected:
    // The returned certificates are not needed here; the call is made so that they have been asked
    // for before a server or a client starts.
    void SetUp() override { (void)test_certs(); }

    // The host is localhost by default because the client refuses unencrypted connections to other
    // hosts.
    ServerSettings settings(Security security, std::string host = "localhost") {
        return ServerSettings{"alice@example.com", {}, Endpoint{std::move(host), server.port(), security}};
    }
    // run_async returns when the coroutine has finished, so capturing the arguments by reference
    // is sound. The sender is a local of the coroutine and stays alive until smtp_send is done
    // with it.
    Result<std::string> send(const ServerSettings& s, const compose::Outgoing& m, net::Limits l = fast_limits()) {
        return run_async([&]() -> awaitable<Result<std::string>> {
            Address sender = addr("alice@example.com");
            co_return co_await smtp_send(s, "secret-pw", sender, m, l);
        });
    }
    // The name and the password are handed over in each case; whether they are used depends on the
    // first EHLO reply, as the probe tests show.
    Result<std::optional<std::uint64_t>> probe(Security security) {
        return run_async([&]() -> awaitable<Result<std::optional<std::uint64_t>>> {
            Endpoint ep{"localhost", server.port(), security};
            co_return co_await probe_smtp_limits(ep, "alice@example.com", "secret-pw", fast_limits());
        });
    }
    // Looks at what the client sent, so the word AUTH in the server's own capability lines does
    // not count. Call it once the dialogue is over, since it judges the bytes received up to that
    // moment.
    void expect_no_credentials() {
        std::string got = server.received();
        EXPECT_THAT(got, Not(HasSubstr("AUTH")));
        EXPECT_THAT(got, Not(HasSubstr("MAIL FROM")));
    }

    FakeServer server;
};

// The server offers LOGIN and CRAM-MD5 but not PLAIN, so the client has to take LOGIN and answer
// two prompts in turn. The Bcc address comes after the To address as an ordinary recipient.
TEST_F(SmtpDialogue, PlainSendWithAuthLoginAndDotStuffing) {
    server.send("220 fake ESMTP\r\n")
        .expect_prefix("EHLO ")
        .send("250-fake\r\n250-PIPELINING\r\n250 AUTH LOGIN CRAM-MD5\r\n")
        .expect_line("AUTH LOGIN")
        .send("334 VXNlcm5hbWU6\r\n")
        .expect_line("YWxpY2VAZXhhbXBsZS5jb20=")  // alice@example.com
        .send("334 UGFzc3dvcmQ6\r\n")
        .expect_line("c2VjcmV0LXB3")  // secret-pw
        .send("235 ok\r\n")
        .expect_line("MAIL FROM:<alice@example.com>")
        .send("250 ok\r\n")
        .expect_line("RCPT TO:<bob@example.com>")
        .send("250 ok\r\n")
        .expect_line("RCPT TO:<hidden@example.com>")
        .send("250 ok\r\n")
        .expect_line("DATA")
        .send("354 go\r\n")
        .read_until_line(".")
        .send("250 queued\r\n")
        .expect_line("QUIT")
        .send("221 bye\r\n");
    server.start();
    auto r = send(settings(Security::Plain), message_to({addr("bob@example.com")}, {addr("hidden@example.com")}));
    ASSERT_TRUE(r) << r.error().display();
    // Waits for the server to finish before its failure and its received bytes are read.
    EXPECT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), std::nullopt);
    // The Bcc field stays in the returned copy and never goes on the wire.
    EXPECT_THAT(*r, HasSubstr("hidden@example.com"));
    std::string got = server.received();
    EXPECT_THAT(got, Not(HasSubstr("Bcc:")));
    // The first and the last occurrence are at the same place, so the address was sent once. The
    // script already demands it in RCPT TO, which leaves no room for it in the headers.
    EXPECT_EQ(got.find("hidden@example.com"), got.rfind("hidden@example.com"));  // in RCPT TO only
    // The text had one dot at the start of this line, and the second was added for the wire.
    EXPECT_THAT(server.received(), HasSubstr("\r\n..starts with a dot"));
}

TEST_F(SmtpDialogue, StalledGreetingTimesOut) {
    // Says nothing for twice the client's 1.5 s limit, so the wait for the greeting has to end by
    // the timeout.
    server.stall(3s);
    server.start();
    auto r = send(settings(Security::Plain), message_to({addr("bob@example.com")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Network);
    EXPECT_THAT(r.error().text(), StartsWith("network error: localhost did not answer within"));
}

TEST_F(SmtpDialogue, OverlongReplyIsRefused) {
    // The dash after the code announces more lines. The connection then stays open and silent for
    // 2 s, so a client that kept reading would end in a timeout, which is a Network error and not
    // the one expected below.
    server.send("220-" + std::string(20000, 'x') + "\r\n").stall(2s);
    server.start();
    auto r = send(settings(Security::Plain), message_to({addr("bob@example.com")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), smtp_error("response error: the server's reply is too long"));
}

// The first EHLO already names a size, so the client goes straight to QUIT although logins are
// offered.
TEST_F(SmtpDialogue, ProbeReadsSizeWithoutLogin) {
    server.send("220 fake\r\n")
        .expect_prefix("EHLO ")
        .send("250-fake\r\n250-PIPELINING\r\n250-SIZE 2048\r\n250 AUTH PLAIN LOGIN\r\n")
        .expect_line("QUIT");
    server.start();
    auto r = probe(Security::Plain);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, 2048u);
    EXPECT_TRUE(server.wait());
    expect_no_credentials();
}

// Without a size in the first reply the probe logs in and sends EHLO again, because a server may
// list more for a client that is logged in. The limit of 777 comes from that second reply.
TEST_F(SmtpDialogue, ProbeLogsInWhenTheFirstEhloNamesNoLimit) {
    server.send("220 fake\r\n")
        .expect_prefix("EHLO ")
        .send("250-fake\r\n250 AUTH PLAIN\r\n")
        .expect_line("AUTH PLAIN AGFsaWNlQGV4YW1wbGUuY29tAHNlY3JldC1wdw==")
        .send("235 ok\r\n")
        .expect_prefix("EHLO ")
        .send("250-fake\r\n250 SIZE 777\r\n")
        .expect_line("QUIT");
    server.start();
    auto r = probe(Security::Plain);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, 777u);
    EXPECT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), std::nullopt);
}

// With no size in the reply the probe needs a login, and CRAM-MD5 is not a mechanism the client
// can use. It therefore ends with an error instead of reporting that there is no limit.
TEST_F(SmtpDialogue, ProbeWithOnlyCramMd5Fails) {
    server.send("220 fake\r\n").expect_prefix("EHLO ").send("250-fake\r\n250 AUTH CRAM-MD5\r\n").expect_line("QUIT");
    server.start();
    auto r = probe(Security::Plain);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), smtp_error("internal client error: No compatible authentication mechanism was found"));
}

// A refused login has to come out as an Auth error, so that it can be told apart from other
// permanent refusals such as 550.
TEST_F(SmtpDialogue, AuthRefusedWith535IsAuth) {
    server.send("220 fake\r\n")
        .expect_prefix("EHLO ")
        .send("250-fake\r\n250 AUTH PLAIN\r\n")
        .expect_prefix("AUTH PLAIN ")
        .send("535 5.7.8 Authentication credentials invalid\r\n");
    server.start();
    auto r = send(settings(Security::Plain), message_to({addr("bob@example.com")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), auth_error("permanent error (535): 5.7.8 Authentication credentials invalid"));
}

// The client sends EHLO again after the upgrade, since what the server listed before encryption no
// longer counts. Login, sender and recipient follow inside TLS. The script ends by refusing the
// sole recipient, so the send fails before DATA with an Smtp error.
TEST_F(SmtpDialogue, StartTlsSendsEverythingAfterTheUpgrade) {
    server.send("220 fake\r\n")
        .expect_prefix("EHLO ")
        .send("250-fake\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n")
        .expect_line("STARTTLS")
        .send("220 go ahead\r\n")
        .start_tls(test_certs().cert, test_certs().key)
        .expect_prefix("EHLO ")
        .send("250-fake\r\n250 AUTH PLAIN\r\n")
        .expect_prefix("AUTH PLAIN ")
        .send("235 ok\r\n")
        .expect_line("MAIL FROM:<alice@example.com>")
        .send("250 ok\r\n")
        .expect_line("RCPT TO:<bob@example.com>")
        .send("550 5.1.1 no such user\r\n");
    server.start();
    auto r = send(settings(Security::StartTls), message_to({addr("bob@example.com")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), smtp_error("permanent error (550): 5.1.1 no such user"));
    EXPECT_EQ(server.failure(), std::nullopt);
}

// TLS starts before the greeting here, unlike with STARTTLS. The certificate is for another host,
// and the error must name that mismatch and be of the Tls kind.
TEST_F(SmtpDialogue, ImplicitTlsWithAForeignCertificateIsRefused) {
    server.start_tls(test_certs().other_cert, test_certs().other_key).send("220 fake\r\n");
    server.start();
    auto r = send(settings(Security::Tls), message_to({addr("bob@example.com")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), tls_error("tls error: certificate verify failed: hostname mismatch"));
}

// Needs no server: the address is from a range reserved for documentation, and the exact policy
// error shows that the send was refused and did not fail on a connection attempt.
TEST(SmtpPlaintextPolicy, PlainToARemoteHostIsRefusedBeforeConnecting) {
    ServerSettings s{"alice@example.com", {}, Endpoint{"192.0.2.1", 25, Security::Plain}};
    auto r = run_async([&]() -> awaitable<Result<std::string>> {
        Address sender = addr("alice@example.com");
        compose::Outgoing m = message_to({addr("bob@example.com")});
        co_return co_await smtp_send(s, "pw", sender, m, fast_limits());
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), tls_error("unencrypted connections are only allowed to localhost, not 192.0.2.1"));
}

// Adds nothing to the fixture; it gives these tests a suite name of their own while they share the
// server and the helpers.
class SmtpStartTlsDowngrade : public SmtpDialogue {};

// The server offers logins but no STARTTLS. The client was told to use STARTTLS, so it has to stop
// here and not go on in plain text.
TEST_F(SmtpStartTlsDowngrade, ServerWithoutStartTlsGetsNoCredentials) {
    server.send("220 fake\r\n").expect_prefix("EHLO ").send("250-fake\r\n250 AUTH PLAIN LOGIN\r\n");
    server.start();
    auto r = send(settings(Security::StartTls), message_to({addr("bob@example.com")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), smtp_error("internal client error: STARTTLS is not supported on this server"));
    // Lets the server finish first, so that anything the client sent late is part of the bytes
    // checked next.
    server.wait();
    expect_no_credentials();
}

TEST_F(SmtpStartTlsDowngrade, ProbeOfServerWithoutStartTlsGetsNoCredentials) {
    server.send("220 fake\r\n").expect_prefix("EHLO ").send("250-fake\r\n250 AUTH PLAIN LOGIN\r\n");
    server.start();
    auto r = probe(Security::StartTls);
    ASSERT_FALSE(r);
    // The probe reports the missing STARTTLS as a Tls error with the host's name, whereas the send
    // above gives an Smtp error with another text. Callers that look at the kind see two different
    // cases.
    EXPECT_EQ(r.error(), tls_error("localhost does not offer STARTTLS"));
    server.wait();
    expect_no_credentials();
}

// The second line arrives together with the 220 answer, so it was sent before encryption began. If
// it were kept in the buffer, the client would take it for a reply from inside the TLS session.
TEST_F(SmtpStartTlsDowngrade, BytesAfterTheStartTlsAnswerAreRefused) {
    server.send("220 fake\r\n")
        .expect_prefix("EHLO ")
        .send("250-fake\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n")
        .expect_line("STARTTLS")
        .send("220 go ahead\r\n250 AUTH PLAIN\r\n")
        .stall(2s);
    server.start();
    auto r = send(settings(Security::StartTls), message_to({addr("bob@example.com")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), tls_error("tls error: unexpected data after STARTTLS"));
    expect_no_credentials();
}

// A 4xx answer to STARTTLS is reported as a transient Smtp error with the server's text, and the
// session ends there without a login in plain text.
TEST_F(SmtpStartTlsDowngrade, RefusedStartTlsGetsNoCredentials) {
    server.send("220 fake\r\n")
        .expect_prefix("EHLO ")
        .send("250-fake\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n")
        .expect_line("STARTTLS")
        .send("454 4.7.0 TLS not available\r\n");
    server.start();
    auto r = send(settings(Security::StartTls), message_to({addr("bob@example.com")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), smtp_error("transient error (454): 4.7.0 TLS not available"));
    expect_no_credentials();
}

}  // namespace
}  // namespace pevo_core::smtp
