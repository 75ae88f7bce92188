// The ManageSieve client: the pure helpers, the response reader over canned
// bytes, and what a scripted server shows that dovecot will not do.
#include "core/sieve/client.h"

#include "tests/support/fake_server.h"
#include "tests/support/run_async.h"
#include "tests/unit/sieve/sieve_fake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

using namespace pevo_core;
using namespace pevo_core::sieve;
using boost::asio::awaitable;
using ostrel_test::FakeServer;
using ostrel_test::kGreeting;
using ostrel_test::kTlsCaps;
using ostrel_test::run_async;
using ostrel_test::SieveFake;
using ostrel_test::test_certs;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Hands all bytes to the reader at once and parses one response. There are three outcomes: an
// error from append or from the parser, an empty optional when the response is not complete yet,
// and the response itself.
Result<std::optional<SieveResponse>> parse(std::string bytes) {
    SieveReader r;
    auto a = r.append(bytes);
    if (!a) return fail(std::move(a).error());
    return parse_sieve_response(r);
}

// For input that must be a complete response. The checks are EXPECT because gtest's ASSERT cannot
// be used in a function that returns a value; on failure the caller gets an empty response.
SieveResponse parsed(std::string bytes) {
    auto r = parse(std::move(bytes));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    EXPECT_TRUE(r && r->has_value());
    return r && *r ? **r : SieveResponse{};
}

// An incomplete response counts as "(no error)" too, so a test that expects an error text also
// proves that the reader did not merely ask for more bytes.
std::string error_of(std::string bytes) {
    auto r = parse(std::move(bytes));
    return r ? "(no error)" : r.error().text();
}

SieveToken str(std::string t) { return {SieveToken::String, std::move(t)}; }
SieveToken atom(std::string t) { return {SieveToken::Atom, std::move(t)}; }

// Spaces around the number and a single plus are accepted. Anything else that is not a port from 1
// to 65535 gives the default 4190; 65536 in particular must not wrap round to 0 in the 16-bit
// result.
TEST(SievePort, EnvironmentValueTable) {
    struct Case {
        std::optional<std::string_view> value;
        std::uint16_t port;
    } cases[] = {
        {"  2000 ", 2000}, {"+2000", 2000}, {"65535", 65535}, {"0", 4190},   {"-1", 4190},      {"65536", 4190},
        {"20 00", 4190},   {"", 4190},      {"+", 4190},      {"-", 4190},   {"++1", 4190},     {"99999999999", 4190},
        {"\xff", 4190},    {std::nullopt, 4190},
    };
    for (const auto& c : cases) EXPECT_EQ(sieve_port_from(c.value), c.port) << (c.value ? *c.value : "(unset)");
}

// The host is taken over from the IMAP endpoint and its port is not. Implicit TLS becomes
// STARTTLS, while Plain stays Plain. The variable is cleared at both ends so that neither an outer
// setting nor this test's value reaches other checks.
TEST(SievePort, EndpointFromImapReadsTheVariableEveryCall) {
    unsetenv("PEVO_SIEVE_PORT");
    Endpoint imap{"mail.example.org", 993, Security::Tls};
    EXPECT_EQ(sieve_endpoint(imap), (Endpoint{"mail.example.org", 4190, Security::StartTls}));
    setenv("PEVO_SIEVE_PORT", "  2000 ", 1);
    EXPECT_EQ(sieve_endpoint(imap).port, 2000);
    Endpoint local{"127.0.0.1", 143, Security::Plain};
    EXPECT_EQ(sieve_endpoint(local), (Endpoint{"127.0.0.1", 2000, Security::Plain}));
    EXPECT_EQ(sieve_endpoint(Endpoint{"h", 143, Security::StartTls}).security, Security::StartTls);
    unsetenv("PEVO_SIEVE_PORT");
}

// The limit counts characters, not bytes. 500 letters and one two-byte character make 501, so 499
// letters are kept and the ellipsis becomes the 500th; exactly 500 pass uncut. An empty text gives
// the fallback.
TEST(SieveText, ServerTextCutsAfter500Characters) {
    EXPECT_EQ(server_text("", "fallback"), "fallback");
    std::string five_hundred(500, 'a');
    EXPECT_EQ(server_text(five_hundred, "x"), five_hundred);
    std::string long_text = std::string(500, 'a') + "\xC3\xA9";  // 501 characters, the last one two bytes
    EXPECT_EQ(server_text(long_text, "x"), std::string(499, 'a') + "\xE2\x80\xA6");
}

// Only the quote and the backslash are escaped; tabs and UTF-8 go through as they are. A name of
// nothing but spaces counts as empty.
TEST(SieveText, QuoteScriptName) {
    EXPECT_EQ(*quote_script_name("a\"b\\"), "\"a\\\"b\\\\\"");
    EXPECT_EQ(*quote_script_name("tab\there"), "\"tab\there\"");
    EXPECT_EQ(*quote_script_name("r\xC3\xA8gles"), "\"r\xC3\xA8gles\"");
    EXPECT_EQ(quote_script_name("   ").error(), parse_error("the script name is empty"));
    // The name with a NUL is built with an explicit length, since a string made from the bare
    // literal would end after "a" and be a valid name.
    for (std::string bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)})
        EXPECT_EQ(quote_script_name(bad).error(), parse_error("script names must not contain line breaks"));
}

// The head is 24 bytes: 12 for the command and its space, 10 for {4194304+} and 2 for the line
// end. The script and a final line end follow. The plus lets the client send the literal without
// waiting for the server's consent, so the size has to be checked beforehand.
TEST(SieveText, ScriptLiteralAtTheSizeLimit) {
    std::string script(kMaxScriptBytes, 'x');
    auto cmd = script_literal_command("CHECKSCRIPT", script);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->substr(0, 24), "CHECKSCRIPT {4194304+}\r\n");
    EXPECT_EQ(cmd->size(), 24 + script.size() + 2);
    script.push_back('x');
    EXPECT_EQ(script_literal_command("CHECKSCRIPT", script).error(), parse_error("the script is too large"));
}

TEST(SieveReaderTest, TokensAndCompletionLines) {
    // In quoted strings a backslash yields the character after it and a raw line break is kept.
    // The blank line adds no entry. {5} takes the five bytes ab"cd, quote included, and {5+} is
    // accepted with a bare LF. A brace inside a word is ordinary text, and a lower-case ok
    // completes the response.
    auto r = parsed("\"a\\\"b\\\\c\\x\" \"two\r\nlines\"\r\n\r\n{5}\r\nab\"cd {5+}\nefghi ( ) at{om\r\nok\r\n");
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0], (std::vector<SieveToken>{str("a\"b\\cx"), str("two\r\nlines")}));
    EXPECT_EQ(r.lines[1], (std::vector<SieveToken>{str("ab\"cd"), str("efghi"), {SieveToken::Open, {}},
                                                   {SieveToken::Close, {}}, atom("at{om")}));
    EXPECT_EQ(r.completion, SieveCompletion::Ok);
    EXPECT_EQ(r.code, std::nullopt);
    EXPECT_EQ(r.text, "");

    auto no = parsed("NO (NONEXISTENT) \"There is no script.\"\r\n");
    EXPECT_EQ(no.completion, SieveCompletion::No);
    EXPECT_EQ(no.code, "NONEXISTENT");
    EXPECT_EQ(no.text, "There is no script.");

    // OKAY is a different word and "OK" in quotes is a string, so both are data lines and reading
    // goes on to the real completion. The code is put in upper case and its argument is left out.
    auto tag = parsed("OKAY\r\n\"OK\"\r\nOK (tag \"x\") \"Done.\"\r\n");
    EXPECT_EQ(tag.lines.size(), 2u);
    EXPECT_EQ(tag.code, "TAG");
    EXPECT_EQ(tag.text, "Done.");
    // Empty parentheses give no code, and the pieces of text after them are joined with one space.
    EXPECT_EQ(parsed("BYE ()  \"bye\" now\n").code, std::nullopt);
    EXPECT_EQ(parsed("BYE ()  \"bye\" now\n").text, "bye now");
    EXPECT_EQ(parsed("NO (QUOTA \"x\"\r\n").text, "");  // no ")": no text
    EXPECT_EQ(parsed("NO \"bare\rCR\"\rOK\r\n").completion, SieveCompletion::No);
    // Invalid UTF-8 is replaced, not refused.
    EXPECT_EQ(parsed("\"\xff\"\r\nOK\r\n").lines[0][0].text, "\xEF\xBF\xBD");
}

// Data lines without a completion line are not an error: the empty result tells the caller to read
// more and try again.
TEST(SieveReaderTest, IncompleteInputAsksForMore) {
    auto r = parse("\"SIEVE\" \"fileinto\"\r\n");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
}

// Each limit is tried at its exact value, which must pass, and one step beyond, which must fail
// with its own message, so that a check that is off by one shows up.
TEST(SieveReaderTest, LimitsAtTheirBoundaries) {
    const std::string max_string(kMaxStringBytes, 's');
    EXPECT_EQ(parsed("\"" + max_string + "\"\r\nOK\r\n").lines[0][0].text.size(), kMaxStringBytes);
    EXPECT_EQ(error_of("\"" + max_string + "s\"\r\nOK\r\n"), "the server sent an oversized string");
    // The literal is refused on the announced size alone; no byte of its body is present.
    EXPECT_EQ(error_of("{4194305+}\r\n"), "the server sent an oversized literal");
    // This size does not fit in 64 bits. It must count as too large and not wrap into a small,
    // acceptable number.
    EXPECT_EQ(error_of("{99999999999999999999999}\r\n"), "the server sent an oversized literal");
    for (std::string bad : {"{}\r\n", "{+}\r\n", "{12x}\r\n", "{3} abc\r\n"})
        EXPECT_EQ(error_of(bad), "malformed literal from the server") << bad;
    EXPECT_EQ(parsed(std::string(kMaxAtomBytes, 'a') + "\r\nOK\r\n").lines[0][0].text.size(), kMaxAtomBytes);
    EXPECT_EQ(error_of(std::string(kMaxAtomBytes + 1, 'a') + "\r\nOK\r\n"), "the server sent an oversized word");

    std::string line = "first";
    // The line has "first" plus kMaxLineTokens more words, so a line may hold one token more than
    // the constant says; the next " x" is refused.
    for (size_t i = 0; i < kMaxLineTokens; ++i) line += " x";
    EXPECT_EQ(parsed(line + "\r\nOK\r\n").lines[0].size(), kMaxLineTokens + 1);
    EXPECT_EQ(error_of(line + " x\r\nOK\r\n"), "the server sent an oversized line");

    std::string lines;
    // Exactly kMaxDataLines data lines pass. The completion line is not counted, and one more data
    // line fails.
    for (size_t i = 0; i < kMaxDataLines; ++i) lines += "\"l\"\r\n";
    EXPECT_EQ(parsed(lines + "OK\r\n").lines.size(), kMaxDataLines);
    EXPECT_EQ(error_of(lines + "\"l\"\r\nOK\r\n"), "the server sent too many lines");

    // Here append itself refuses the byte that would pass the limit, before any parsing, so the
    // buffer cannot grow past kMaxResponseBytes.
    SieveReader big;
    EXPECT_TRUE(big.append(std::string(kMaxResponseBytes, ' ')));
    EXPECT_EQ(big.append("x").error(), protocol_error("the server sent an oversized response"));
}

// Capability names match in any case. SASL mechanisms come out in upper case and Sieve extensions
// in lower case, split at runs of spaces.
TEST(SieveCapabilitiesTest, ParsedFromDataLines) {
    auto r = parsed(
        "\"sasl\" \"plain  login\"\r\n\"Sieve\" \"FileInto Include\"\r\nSTARTTLS\r\n\"IMPLEMENTATION\" \"x\"\r\nOK\r\n");
    auto caps = parse_sieve_capabilities(r.lines);
    EXPECT_EQ(caps.sasl, (std::vector<std::string>{"PLAIN", "LOGIN"}));
    EXPECT_EQ(caps.sieve, (std::vector<std::string>{"fileinto", "include"}));
    EXPECT_FALSE(caps.starttls);  // the atom STARTTLS is no capability line
    EXPECT_TRUE(has_include_extension(caps.sieve));
    EXPECT_TRUE(parse_sieve_capabilities(parsed("\"StartTLS\"\r\nOK\r\n").lines).starttls);
    // The lookup compares whole names in lower case, so it relies on a list the parser has already
    // folded.
    EXPECT_FALSE(has_include_extension({"Include", "includes"}));
}

TEST(SieveCapabilitiesTest, ListScriptsEntries) {
    auto r = parsed("\"rules\" ACTIVE\r\n\"old\"\r\nOTHER \"x\"\r\nOK\r\n");
    std::vector<SieveScriptEntry> entries;
    for (const auto& l : r.lines)
        if (auto e = script_entry_from_line(l)) entries.push_back(*e);
    EXPECT_EQ(entries, (std::vector<SieveScriptEntry>{{"rules", true}, {"old", false}}));
}

// ---- against a scripted server ----------------------------------------------

TEST_F(SieveFake, NoStartTlsOnAStartTlsEndpointSendsNoCredential) {
    FakeServer server;
    // The greeting offers PLAIN but not STARTTLS. The client has to stop here and must not carry
    // on unencrypted, which the empty received() below confirms.
    server.send("\"SASL\" \"PLAIN\"\r\nOK\r\n");
    server.start();
    auto r = connect(server, quick());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::TlsConnect);
    EXPECT_EQ(r.error().text(),
              "localhost does not offer STARTTLS; the password is not sent over an unencrypted connection");
    EXPECT_EQ(server.received(), "");
}

// With Plain security the client skips STARTTLS and authenticates right after the greeting, in one
// command that already carries the credentials.
TEST_F(SieveFake, PlainLocalEndpointAuthenticatesWithoutTls) {
    FakeServer server;
    server.send("\"SASL\" \"PLAIN LOGIN\"\r\n\"SIEVE\" \"fileinto\"\r\nOK\r\n")
        .expect_line("AUTHENTICATE \"PLAIN\" \"AG1lQHgAc2VjcmV0\"")
        .send("OK\r\n");
    server.start();
    auto r = connect(server, quick(), Security::Plain);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->sieve, std::vector<std::string>{"fileinto"});
    EXPECT_EQ(server.failure(), std::nullopt);
    // The greeting listed extensions: no resync.
    server.wait(2s);
    EXPECT_THAT(server.received(), Not(HasSubstr("CAPABILITY")));
}

// A refusal without text gets a fixed message and a long one is cut to 499 characters and an
// ellipsis. ENCRYPT-NEEDED is a Tls failure, and BYE is a Network failure because it ends the
// session without judging the password.
TEST_F(SieveFake, AuthenticationRefusals) {
    struct Case {
        std::string reply;
        ErrorKind kind;
        std::string text;
    } cases[] = {
        {"NO\r\n", ErrorKind::Auth, "authentication failed"},
        {"NO (ENCRYPT-NEEDED) \"\"\r\n", ErrorKind::Tls, "the server requires an encrypted connection"},
        {"NO \"" + std::string(600, 'n') + "\"\r\n", ErrorKind::Auth, std::string(499, 'n') + "\xE2\x80\xA6"},
        {"BYE\r\n", ErrorKind::Network, "localhost: the server ended the session"},
    };
    for (const auto& c : cases) {
        FakeServer server;
        upgrade(server).send(kTlsCaps).expect_prefix("AUTHENTICATE").send(c.reply);
        server.start();
        auto r = connect(server, quick());
        ASSERT_FALSE(r) << c.reply;
        EXPECT_EQ(r.error(), CoreError(c.kind, c.text));
    }
    FakeServer login_only;
    login_only.send("\"SASL\" \"LOGIN\"\r\nOK\r\n");
    login_only.start();
    EXPECT_EQ(connect(login_only, quick(), Security::Plain).error().text(),
              "the server does not offer PLAIN authentication");
    // PLAIN separates its fields with NUL, so one inside a credential would shift them. This is
    // checked before the client asks for the missing capabilities or authenticates, hence nothing
    // is received.
    FakeServer nul;
    nul.send("OK\r\n");
    nul.start();
    auto r = connect(nul, quick(), Security::Plain, std::string("a\0b", 3));
    EXPECT_EQ(r.error(), auth_error("the email address or password contains an invalid character"));
    nul.wait(2s);
    EXPECT_EQ(nul.received(), "");
}

// Separates a server that refuses (NO), one that says goodbye (BYE), one that stays silent or
// stops halfway, and one that closes the connection. Silence and half a greeting end alike, at the
// greeting limit, whatever has already arrived.
TEST_F(SieveFake, GreetingRefusedMissingOrCut) {
    struct Case {
        const char* what;
        std::string greeting;
        bool close;
        CoreError error;
    } cases[] = {
        {"NO", "NO\r\n", false, protocol_error("unexpected greeting: NO")},
        {"NO with text", "\"SASL\" \"PLAIN\"\r\nNO \"not today\"\r\n", false,
         protocol_error("unexpected greeting: not today")},
        {"BYE", "BYE\r\n", false, network_error("server refused the connection: BYE")},
        {"BYE with code and text", "BYE (TRYLATER) \"too many connections\"\r\n", false,
         network_error("server refused the connection: too many connections")},
        {"silence", "", false, network_error("no greeting from localhost (does the port expect TLS?)")},
        {"half a greeting", "\"SASL\" \"PLAIN\"\r\n\"SIEVE\" \"file", false,
         network_error("no greeting from localhost (does the port expect TLS?)")},
        {"closed", "\"SASL\" \"PLAIN\"\r\n", true, network_error("the server closed the connection")},
        {"oversized", "\"SASL\" " + std::string(kMaxAtomBytes + 1, 'w') + "\r\nOK\r\n", false,
         protocol_error("the server sent an oversized word")},
    };
    SieveLimits limits = quick();
    // Two of the cases last until this limit runs out, so it is kept short.
    limits.greeting = 400ms;
    for (const auto& c : cases) {
        FakeServer server;
        if (!c.greeting.empty()) server.send(c.greeting);
        if (c.close) server.close();
        server.start();
        auto r = connect(server, limits);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        server.wait(2s);
        EXPECT_EQ(server.received(), "") << c.what;  // not even STARTTLS
    }
}

// A refusal becomes a Tls error with "the server refused STARTTLS" in front, and so does a reply
// that breaks a reader limit. BYE and silence concern the connection and stay Network errors.
TEST_F(SieveFake, StartTlsRefusedOrUnanswered) {
    struct Case {
        const char* what;
        std::string reply;
        CoreError error;
    } cases[] = {
        {"NO", "NO\r\n", tls_error("the server refused STARTTLS: the server refused the command")},
        {"NO with text", "NO \"TLS is switched off\"\r\n",
         tls_error("the server refused STARTTLS: TLS is switched off")},
        {"NO with another code", "NO (QUOTA) \"odd\"\r\n", tls_error("the server refused STARTTLS: odd")},
        // The codes that name their own kind keep it, and their text.
        {"NO ENCRYPT-NEEDED", "NO (ENCRYPT-NEEDED) \"encrypt\"\r\n", tls_error("encrypt")},
        {"NO NONEXISTENT", "NO (NONEXISTENT) \"what\"\r\n", not_found_error("what")},
        {"BYE", "BYE \"shutting down\"\r\n", network_error("localhost: shutting down")},
        {"reader limit", std::string(kMaxAtomBytes + 1, 'x') + "\r\n",
         tls_error("the server refused STARTTLS: the server sent an oversized word")},
        {"silence", "", network_error("localhost did not answer within 1 s")},
    };
    for (const auto& c : cases) {
        FakeServer server;
        server.send(kGreeting).expect_line("STARTTLS");
        if (!c.reply.empty()) server.send(c.reply);
        server.start();
        auto r = connect(server, quick());
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        server.wait(2s);
        // The comparison is exact: after a failed STARTTLS the client sends nothing more, neither
        // a credential nor a LOGOUT.
        EXPECT_EQ(server.received(), "STARTTLS\r\n") << c.what;
    }
}

TEST_F(SieveFake, TlsHandshakeTimesOutOrFails) {
    {
        // STARTTLS accepted, then no handshake from the server's side.
        FakeServer server;
        // The stall outlasts any run of the test (the server's end cancels it):
        // only the limit can end the handshake.
        server.send(kGreeting).expect_line("STARTTLS").send("OK\r\n").stall(120s);
        server.start();
        SieveLimits limits = quick();
        limits.handshake = 400ms;
        auto start = std::chrono::steady_clock::now();
        auto r = connect(server, limits);
        // The bound tells which side ended the wait. 60 s is half the server's stall and still
        // leaves a slow machine far more than the 400 ms limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), tls_error("TLS handshake with localhost timed out"));
    }
    {
        // A certificate for another name: the handshake's own failure, and no credential.
        FakeServer server;
        // The server does complete its side with a certificate made for another name, so the
        // failure has to come from the client's own verification.
        server.send(kGreeting).expect_line("STARTTLS").send("OK\r\n").start_tls(test_certs().other_cert,
                                                                                 test_certs().other_key);
        server.start();
        auto r = connect(server, quick());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::Tls);
        EXPECT_THAT(r.error().text(), HasSubstr("certificate verify failed"));
        server.wait(2s);
        EXPECT_THAT(server.received(), Not(HasSubstr("AUTHENTICATE")));
    }
}

// The capabilities follow the OK in the same send, before any handshake. They travelled
// unencrypted, so the client must not keep them in its buffer and later read them as if they had
// come through TLS.
TEST_F(SieveFake, BytesAfterTheStartTlsOk) {
    FakeServer server;
    server.send(kGreeting).expect_line("STARTTLS").send("OK\r\n\"SASL\" \"PLAIN\"\r\n");
    server.start();
    auto r = connect(server, quick());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), tls_error("unexpected data from the server before the TLS handshake"));
}

TEST_F(SieveFake, SilenceAfterTlsResyncs) {
    {
        FakeServer server;
        // The server sends no capabilities of its own after the handshake. The client then asks
        // with CAPABILITY and adds a tagged NOOP; the reply with the same tag marks the point up
        // to which responses have been read.
        upgrade(server)
            .expect_line("CAPABILITY")
            .expect_line("NOOP \"ovelta-sync\"")
            .send(kTlsCaps)
            .send("OK (TAG \"ovelta-sync\") \"Done\"\r\n")
            .expect_prefix("AUTHENTICATE")
            .send("OK\r\n");
        server.start();
        auto r = connect(server, quick());
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_TRUE(has_include_extension(r->sieve));
    }
    {
        FakeServer server;
        // Both commands are completed here, but no data line came with them, so there is nothing
        // to authenticate with.
        upgrade(server).expect_line("CAPABILITY").expect_line("NOOP \"ovelta-sync\"").send("OK\r\nOK (TAG \"x\")\r\n");
        server.start();
        EXPECT_EQ(connect(server, quick()).error(), protocol_error("the server did not send its capabilities"));
    }
    {
        FakeServer server;
        // A server that has begun its list is not silent. The client reports the broken list and
        // does not send CAPABILITY into the middle of it.
        upgrade(server).send("\"SASL\" \"PL");
        server.start();
        EXPECT_EQ(connect(server, quick()).error(),
                  network_error("localhost stopped in the middle of its capability list"));
        EXPECT_THAT(server.received(), Not(HasSubstr("CAPABILITY")));
    }
}

// Here the server is silent after TLS, so the client goes on to send both commands, and the cases
// vary the answer. A NO to either one fails the connection, even if the capabilities had already
// arrived, and no credential is sent in any case.
TEST_F(SieveFake, ResyncRefusedClosedOrUnanswered) {
    struct Case {
        const char* what;
        std::string reply;  // to CAPABILITY and NOOP, then silence
        CoreError error;
    } cases[] = {
        {"NO", "NO\r\n", protocol_error("the server refused the command")},
        {"NO with text", "NO \"no capabilities today\"\r\n", protocol_error("no capabilities today")},
        {"NO ENCRYPT-NEEDED", "NO (ENCRYPT-NEEDED)\r\n", tls_error("the server refused the command")},
        {"NOOP refused after the capabilities", std::string(kTlsCaps) + "NO (NONEXISTENT) \"noop?\"\r\n",
         not_found_error("noop?")},
        {"BYE", "BYE\r\n", network_error("server closed the session: BYE")},
        {"BYE with text", "BYE \"maintenance\"\r\n", network_error("server closed the session: maintenance")},
        {"silence", "", network_error("localhost did not answer within 2 s")},
        {"capabilities, then no NOOP answer", kTlsCaps, network_error("localhost did not answer within 2 s")},
        {"closed", "\"SASL\" \"PLAIN\"\r\n", network_error("the server closed the connection")},
    };
    for (const auto& c : cases) {
        FakeServer server;
        upgrade(server).expect_line("CAPABILITY").expect_line("NOOP \"ovelta-sync\"");
        if (!c.reply.empty()) server.send(c.reply);
        // The case is recognised by its label, so renaming "closed" in the table would turn it
        // into one that waits for the limit. string_view makes this a comparison of text, not of
        // pointers.
        if (std::string_view(c.what) == "closed") server.close();
        server.start();
        auto start = std::chrono::steady_clock::now();
        auto r = connect(server, quick());
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        // The 5 s wait (shortened) and the 30 s resync (shortened) in turn,
        // never the unshortened resync.
        EXPECT_LT(took, 25s) << c.what;
        server.wait(2s);
        EXPECT_THAT(server.received(), Not(HasSubstr("AUTHENTICATE"))) << c.what;
    }
}

TEST_F(SieveFake, ResyncAfterAuthenticationWhenNoExtensionIsKnown) {
    // A plain local endpoint whose greeting lists no SIEVE extensions.
    FakeServer server;
    // PLAIN is known from the greeting, so the client can log in first. The extension list is
    // still empty afterwards, which is what sets off CAPABILITY and the tagged NOOP.
    server.send("\"SASL\" \"PLAIN\"\r\nOK\r\n")
        .expect_prefix("AUTHENTICATE")
        .send("OK\r\n")
        .expect_line("CAPABILITY")
        .expect_line("NOOP \"ovelta-sync\"")
        .send("\"SIEVE\" \"Vacation Include\"\r\nOK\r\nOK (TAG \"ovelta-sync\")\r\n");
    server.start();
    auto r = connect(server, quick(), Security::Plain);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->sieve, (std::vector<std::string>{"vacation", "include"}));
    EXPECT_EQ(server.failure(), std::nullopt);

    // A goodbye during this later exchange must give the same error as one before authentication.
    FakeServer bye;
    bye.send("\"SASL\" \"PLAIN\"\r\nOK\r\n")
        .expect_prefix("AUTHENTICATE")
        .send("OK\r\n")
        .expect_line("CAPABILITY")
        .expect_line("NOOP \"ovelta-sync\"")
        .send("BYE\r\n");
    bye.start();
    EXPECT_EQ(connect(bye, quick(), Security::Plain).error(), network_error("server closed the session: BYE"));
}

TEST_F(SieveFake, ResponseSizeLimitOverTheConnection) {
    // One data line padded with spaces (skipped between tokens, so no other
    // limit applies) up to exactly 16 MiB with its completion, then one byte more.
    const std::string head = "\"a\"", tail = "\r\nOK\r\n";
    // The head has 3 bytes and the tail 6, so kMaxResponseBytes - 9 spaces bring the response
    // exactly to the limit.
    const std::string at_limit = head + std::string(kMaxResponseBytes - head.size() - tail.size(), ' ') + tail;
    std::string over = at_limit;
    // One more space in the padding makes it one byte too long and changes nothing else.
    over.insert(head.size(), " ");
    ASSERT_EQ(at_limit.size(), kMaxResponseBytes);
    FakeServer server;
    upgrade(server)
        .send(kTlsCaps)
        .expect_prefix("AUTHENTICATE")
        .send("OK\r\n")
        .expect_line("LISTSCRIPTS")
        .send(at_limit)
        .expect_line("LISTSCRIPTS")
        .send(over);
    server.start();
    SieveLimits limits = quick();
    limits.command = SieveLimits{}.command;  // 32 MiB through TLS take seconds in a checked build
    // Results are collected in a string and compared outside, because gtest's ASSERT contains a
    // plain return, which a coroutine does not allow. The first listing must come back whole and
    // the second must fail.
    auto out = session(server, limits, [](SieveSession& s) -> awaitable<std::string> {
        std::string o;
        auto first = co_await sieve_list_scripts(s);
        if (!first) co_return "first: " + first.error().text();
        o += first->size() == 1 && (*first)[0].name == "a" ? "whole|" : "?|";
        auto second = co_await sieve_list_scripts(s);
        o += second ? "?" : second.error().text();
        o += s.unusable ? " (unusable)" : "";
        // The reader never held the response: its buffer stays near one read.
        o += s.reader.buffer().capacity() < 64 * 1024 ? "" : " (buffered)";
        co_return o;
    });
    EXPECT_EQ(out, "whole|the server sent an oversized response (unusable)");
    // After a response that was not read to its end the client cannot tell where the next one
    // starts, so it closes without LOGOUT.
    EXPECT_THAT(server.received(), Not(HasSubstr("LOGOUT")));
}

// After the handshake the client expects the capability list completed with OK. A NO there is a
// Protocol error, not an authentication failure.
TEST_F(SieveFake, ReplyAfterTlsIsNotOk) {
    FakeServer server;
    upgrade(server).send("NO\r\n");
    server.start();
    EXPECT_EQ(connect(server, quick()).error(), protocol_error("unexpected reply after STARTTLS: NO"));
}

// BYE ends the session for good. The second command fails on the client's side with its own
// message, and the script has no step for a GETSCRIPT.
TEST_F(SieveFake, ByeMidSessionMakesItUnusable) {
    FakeServer server;
    upgrade(server).send(kTlsCaps).expect_prefix("AUTHENTICATE").send("OK\r\n").expect_line("LISTSCRIPTS").send(
        "BYE \"going down\"\r\n");
    server.start();
    auto out = session(server, quick(), [](SieveSession& s) -> awaitable<std::string> {
        auto l = co_await sieve_list_scripts(s);
        auto again = co_await sieve_get_script(s, "ovelta");
        co_return l.error().text() + " | " + again.error().text();
    });
    EXPECT_EQ(out, "localhost: going down | the connection to localhost is no longer usable");
    EXPECT_THAT(server.received(), Not(HasSubstr("LOGOUT")));
}

// The server's 2 s stall outlasts the 1 s command limit. The session has to become unusable, since
// a late answer would otherwise be taken as the reply to the next command.
TEST_F(SieveFake, SilenceBeyondTheCommandLimit) {
    FakeServer server;
    upgrade(server).send(kTlsCaps).expect_prefix("AUTHENTICATE").send("OK\r\n").expect_line("LISTSCRIPTS").stall(2s);
    server.start();
    auto out = session(server, quick(), [](SieveSession& s) -> awaitable<std::string> {
        auto l = co_await sieve_list_scripts(s);
        co_return l.error().text() + (s.unusable ? " (unusable)" : "");
    });
    EXPECT_EQ(out, "localhost did not answer within 1 s (unusable)");
}

// A refused command leaves the session usable, so five commands and the LOGOUT share one
// connection. read_bytes(5) takes the 3 bytes of "abc" and the line end after the literal.
TEST_F(SieveFake, CommandsRepliesAndRefusals) {
    FakeServer server;
    upgrade(server)
        .send(kTlsCaps)
        .expect_prefix("AUTHENTICATE")
        .send("OK\r\n")
        .expect_line("GETSCRIPT \"ovelta\"")
        .send("OK\r\n")
        .expect_line("DELETESCRIPT \"gone\"")
        .send("NO (NONEXISTENT) \"no such script\"\r\n")
        .expect_line("PUTSCRIPT \"x\" {3+}")
        .read_bytes(5)
        .send("NO (QUOTA/MAXSIZE) \"too big\"\r\n")
        .expect_line("CHECKSCRIPT {3+}")
        .read_bytes(5)
        .send("OK (WARNINGS) \"line 1: odd\"\r\n")
        .expect_line("SETACTIVE \"\"")
        .send("OK\r\n")
        .expect_line("LOGOUT")
        .send("OK\r\n");
    server.start();
    auto out = session(server, quick(), [](SieveSession& s) -> awaitable<std::string> {
        std::string o;
        // The reply is a bare OK with no string in it. That must be an error, not an empty script,
        // which the user could mistake for the real content.
        auto g = co_await sieve_get_script(s, "ovelta");
        o += g.error().text() + "|";
        auto d = co_await sieve_delete_script(s, "gone");
        o += (d.error().kind() == ErrorKind::NotFound ? "notFound " : "?") + d.error().text() + "|";
        auto p = co_await sieve_put_script(s, "x", "abc");
        o += (p.error().kind() == ErrorKind::Protocol ? "protocol " : "?") + p.error().text() + "|";
        // An OK with the WARNINGS code is still a success: the script is valid.
        auto c = co_await sieve_check_script(s, "abc");
        o += c ? "ok|" : "?|";
        // An empty name in SETACTIVE means that no script is active afterwards.
        auto a = co_await sieve_set_active(s, "");
        o += a ? "ok" : "?";
        co_return o;
    });
    EXPECT_EQ(out, "the server sent no script text|notFound no such script|protocol too big|ok|ok");
    EXPECT_EQ(server.failure(), std::nullopt);
}

// LOGOUT is answered but the server keeps the connection open for 120 s. The client's closing step
// has its own limit, so the session's work still returns its result, and soon.
TEST_F(SieveFake, ServerThatNeverClosesAfterLogout) {
    FakeServer server;
    upgrade(server).send(kTlsCaps).expect_prefix("AUTHENTICATE").send("OK\r\n").expect_line("LOGOUT").send(
        "OK\r\n").stall(120s);
    server.start();
    SieveLimits limits = quick();
    limits.close = SieveLimits{}.close;  // the production bound
    auto start = std::chrono::steady_clock::now();
    auto out = session(server, limits, [](SieveSession&) -> awaitable<std::string> { co_return ""; });
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(out, "");
    EXPECT_LT(took, 60s);  // the close bound, not the server's stall
}

// Given a text, the function judges that text; given nullopt, it fetches the script from the
// server first. The literal has 5 + 2 + 2 = 9 bytes, so the copy is read as 11 with its line end.
// When the copy is refused, the error says that the original was left as it was.
TEST_F(SieveFake, PreserveForeignScript) {
    FakeServer server;
    upgrade(server)
        .send(kTlsCaps)
        .expect_prefix("AUTHENTICATE")
        .send("OK\r\n")
        .expect_line("GETSCRIPT \"ovelta\"")
        .send("{9}\r\nkeep;\r\nme\r\nOK\r\n")
        .expect_line("PUTSCRIPT \"ovelta.bak\" {9+}")
        .read_bytes(11)
        .send("NO \"quota\"\r\n")
        .expect_line("LOGOUT")
        .send("OK\r\n");
    server.start();
    auto out = session(server, quick(), [](SieveSession& s) -> awaitable<std::string> {
        // The blank script comes first on purpose: had it caused a command, the server's first
        // step, which waits for GETSCRIPT, would fail.
        auto blank = co_await sieve_preserve_foreign_script(s, std::string(" \n\t "));  // nothing sent
        auto p = co_await sieve_preserve_foreign_script(s, std::nullopt);
        co_return std::string(blank ? "" : "?") + p.error().text();
    });
    EXPECT_EQ(out,
              "the existing \"ovelta\" script was not written by the app and could not be copied to \"ovelta.bak\" "
              "first, so it was left unchanged: quota");
    EXPECT_EQ(server.failure(), std::nullopt);
}

}  // namespace
