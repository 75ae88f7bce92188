// The SMTP client against the real submission server of scripts/test-servers.
#include "core/smtp.h"

#include "tests/support/run_async.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace pevo_core {
// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of
// CoreError. A failed comparison then prints the error's text and not its raw bytes.
inline void PrintTo(const CoreError& e, std::ostream* os) { *os << e.display(); }
}  // namespace pevo_core

namespace pevo_core::smtp {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using ostrel_test::run_async;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Throws when the variable is not set, so a run without the test servers fails with a hint instead
// of being skipped.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) throw std::runtime_error(std::string("missing ") + name + " (run through scripts/with-test-servers)");
    return v;
}

std::uint16_t env_port(const char* name) { return static_cast<std::uint16_t>(std::stoi(env(name))); }

Address addr(std::string email) { return Address{std::nullopt, std::move(email)}; }

// Reads the bytes unchanged, because the tests look for CR LF in the kept messages. A file that
// cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The outbox's records, by sequence number.
std::map<std::string, fs::path> outbox_records(const std::string& dir) {
    std::map<std::string, fs::path> out;
    // Only the .json files are taken; the .eml with the message itself has the same stem and is
    // found from there.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".json") out[e.path().stem().string()] = e.path();
    return out;
}

struct Kept {
    nlohmann::json record;
    std::string eml;
};

class SmtpServer : public ::testing::Test {
protected:
    // Plain and STARTTLS share one port, since both begin unencrypted. Only implicit TLS has a
    // port of its own.
    ServerSettings settings(Security security, std::string host = "127.0.0.1") {
        std::uint16_t port = security == Security::Tls ? env_port("OSTREL_TEST_SMTPS_PORT")
                                                       : env_port("OSTREL_TEST_SMTP_PORT");
        return ServerSettings{env("OSTREL_TEST_USER1"), {}, Endpoint{std::move(host), port, security}};
    }

    Result<std::string> send(const ServerSettings& s, const compose::Outgoing& m, std::string password = "") {
        // An empty password stands for the right one, so a test of a refused login has to pass
        // some other text.
        if (password.empty()) password = env("OSTREL_TEST_PASS1");
        // The coroutine refers to the arguments of this call. That holds because run_async returns
        // only when the result is there.
        return run_async([&]() -> awaitable<Result<std::string>> {
            Address sender = addr(env("OSTREL_TEST_USER1"));
            co_return co_await smtp_send(s, password, sender, m);
        });
    }

    // Sends and returns what the server kept of the message.
    Kept send_and_keep(const ServerSettings& s, const compose::Outgoing& m, std::string* returned = nullptr) {
        // The new message is found by comparing the outbox before and after the send, so nothing
        // else may send to this server in the meantime.
        auto before = outbox_records(env("OSTREL_TEST_SMTP_OUTBOX"));
        auto r = send(s, m);
        EXPECT_TRUE(r) << r.error().display();
        // Filled only after a successful send. This is the message as the client returns it, which
        // can differ from what the server received.
        if (r && returned) *returned = *r;
        auto after = outbox_records(env("OSTREL_TEST_SMTP_OUTBOX"));
        for (const auto& [seq, path] : after)
            if (!before.contains(seq)) {
                fs::path eml = path;
                // Record and message differ only in the extension, as in 7.json and 7.eml.
                eml.replace_extension(".eml");
                return Kept{nlohmann::json::parse(read_file(path)), read_file(eml)};
            }
        ADD_FAILURE() << "the server kept no new message";
        return {};
    }

    static compose::Outgoing message(std::vector<Address> to, std::vector<Address> bcc = {}) {
        compose::Outgoing m;
        m.to = std::move(to);
        m.bcc = std::move(bcc);
        m.subject = "Test message";
        // The second line begins with a dot, which SMTP needs doubled on the wire.
        // EachSecurityMode checks that it arrives as written.
        m.text = "Hello.\r\n.A line that starts with a dot\r\n";
        return m;
    }
};

TEST_F(SmtpServer, EachSecurityMode) {
    struct Case {
        Security security;
        const char* host;
        const char* tls;
    };
    const Case cases[] = {{Security::Plain, "127.0.0.1", "none"},
                          {Security::Plain, "localhost", "none"},
                          {Security::StartTls, "127.0.0.1", "starttls"},
                          {Security::StartTls, "localhost", "starttls"},
                          {Security::Tls, "127.0.0.1", "implicit"},
                          {Security::Tls, "localhost", "implicit"}};
    for (const auto& c : cases) {
        Kept k = send_and_keep(settings(c.security, c.host), message({addr(env("OSTREL_TEST_USER2"))}));
        // The record tells how the session was encrypted from the server's side, so a client that
        // quietly stayed on plain text would be noticed. A missing entry reads as an empty string
        // and fails too.
        EXPECT_EQ(k.record.value("tls", ""), c.tls) << c.host;
        EXPECT_EQ(k.record["auth_user"], env("OSTREL_TEST_USER1")) << c.host;
        // The line break before the dot makes the check exact: a dot left doubled would not match,
        // nor would one lost because the client had not doubled it.
        EXPECT_THAT(k.eml, HasSubstr("\r\n.A line that starts with a dot\r\n")) << "dot-stuffing undone";
    }
}

TEST_F(SmtpServer, RecipientsDeduplicatedAndNoBccTransmitted) {
    std::string user2 = env("OSTREL_TEST_USER2");
    std::string upper = user2;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string returned;
    Kept k = send_and_keep(settings(Security::StartTls),
                           message({addr(upper), addr(" " + user2 + " ")}, {addr(user2), addr("carol@example.org")}),
                           &returned);
    // Four addresses go in and two come out. The upper-case one, the one with spaces and the first
    // Bcc are the same mailbox, and the spelling met first is kept.
    EXPECT_EQ(k.record["rcpt_tos"], (nlohmann::json{upper, "carol@example.org"}));
    EXPECT_EQ(k.record["mail_from"], env("OSTREL_TEST_USER1"));
    EXPECT_THAT(k.eml, Not(HasSubstr("Bcc:")));
    // The Bcc recipient gets the message through the envelope alone. The address must not appear
    // anywhere in what was transmitted, while the returned copy below still names it.
    EXPECT_THAT(k.eml, Not(HasSubstr("carol@example.org")));
    EXPECT_THAT(returned, HasSubstr("Bcc:"));
    EXPECT_THAT(returned, HasSubstr("carol@example.org"));
}

TEST_F(SmtpServer, RefusalsMapToTheirKinds) {
    auto wrong = send(settings(Security::StartTls), message({addr(env("OSTREL_TEST_USER2"))}), "not-the-password");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), ErrorKind::Auth);
    // Only the beginning is compared, as the rest is the server's own wording. The two refusals
    // below are compared in full.
    EXPECT_THAT(wrong.error().text(), StartsWith("permanent error (535)"));

    auto later = send(settings(Security::Tls), message({addr("fail451@ostrel.test")}));
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), smtp_error("transient error (451): 4.3.0 Temporary failure for this recipient"));

    auto never = send(settings(Security::Tls), message({addr("fail550@ostrel.test")}));
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error(), smtp_error("permanent error (550): 5.7.1 Delivery to this recipient is not allowed"));
}

Result<std::optional<std::uint64_t>> probe(const Endpoint& ep, const std::string& password) {
    return run_async([&]() -> awaitable<Result<std::optional<std::uint64_t>>> {
        std::string login = env("OSTREL_TEST_USER1");
        co_return co_await probe_smtp_limits(ep, login, password);
    });
}

TEST_F(SmtpServer, SizeNamedBeforeLogin) {
    for (auto sec : {Security::StartTls, Security::Tls}) {
        auto ep = settings(sec).smtp;
        // Had the probe tried to log in, the server would have refused this password and the
        // result would be an error. Success shows that the size was read before any login.
        auto r = probe(ep, "a wrong password that is never sent");
        ASSERT_TRUE(r) << r.error().display();
        // An empty optional is unequal to any number, so a probe that found no size fails here as
        // well.
        EXPECT_EQ(*r, std::stoull(env("OSTREL_TEST_SMTP_SIZE")));
    }
}

// The variant names SIZE only after AUTH: the probe has to log in.
TEST(SmtpServerVariant, SizeNamedOnlyAfterLogin) {
    // This test starts a server of its own in a directory named after the process id, so it does
    // not disturb the shared one.
    fs::path dir = fs::temp_directory_path() / ("ostrel-smtp-variant-" + std::to_string(::getpid()));
    std::string script = env("OSTREL_SOURCE_DIR") + "/scripts/test-servers";
    ASSERT_EQ(std::system((script + " start " + dir.string() + " --variant smtp-size-after-auth >/dev/null").c_str()),
              0);
    std::map<std::string, std::string> vars;
    std::istringstream lines(read_file(dir / "env"));
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        // Skips blank lines, comments and lines without an equals sign.
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string v = line.substr(eq + 1);
        // Takes off the single quotes around a value: 'abc' has five characters, and the three
        // after the first are kept.
        if (v.size() >= 2 && v.front() == '\'') v = v.substr(1, v.size() - 2);
        vars[line.substr(0, eq)] = v;
    }
    Endpoint ep{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(vars["OSTREL_TEST_SMTP_PORT"])), Security::Plain};
    auto r = probe(ep, vars["OSTREL_TEST_PASS1"]);
    // The second probe differs only in its password. That it is refused shows that the probe
    // really logs in on this server.
    auto refused = probe(ep, "not-the-password");
    // The server is stopped before the checks, because a failed ASSERT leaves the test at once and
    // would keep it running.
    std::system((script + " stop " + dir.string() + " >/dev/null").c_str());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, std::stoull(vars["OSTREL_TEST_SMTP_SIZE"]));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Auth);
}

}  // namespace
}  // namespace pevo_core::smtp
