// smtp_limits against an SMTP peer that accepts the connection and then says
// nothing: the probe is given up after its minute, the connection dropped,
// nothing remembered, and the next call asks the server again. The real SMTP
// peer cannot be made to hang, so the peer here is the scripted fake; only
// the keyring of the test peers is used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "app/store/secrets.h"
#include "tests/integration/accounts/drive_session.h"
#include "tests/support/fake_server.h"

using namespace ostrel_test;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

TEST(SmtpLimitsProbe, AServerThatNeverAnswersIsGivenUpAfterAMinuteAndAskedAgainNextTime) {
    if (env_or_empty("DBUS_SESSION_BUS_ADDRESS").empty()) GTEST_SKIP() << "run through scripts/with-test-servers";
    // Keeps the heartbeat and sign-in reports from going anywhere.
    setenv("PEVO_SERVER_URL", "http://192.0.2.1", 1);

    std::optional<FakeServer> peer;
    peer.emplace();
    // Takes whatever the client says until it hangs up; it never greets.
    peer->read_line();
    peer->start();
    const uint16_t port = peer->port();

    char tmpl[] = "/tmp/ostrel-probe-limit-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    fs::path data = root / "data";
    fs::create_directories(data);
    // An address of its own: other programs use the same keyring meanwhile.
    const std::string email = "probe-limit-" + std::to_string(getpid()) + "@ostrel.test";
    const std::string id = "acc-probe-limit";
    ordered_json record = {
        {"id", id},
        {"email", email},
        {"displayName", "Probe Limit"},
        {"providerId", "p-test"},
        {"providerName", "Test"},
        {"imap", {{"host", "127.0.0.1"}, {"port", 1}, {"security", "plain"}}},
        {"smtp", {{"host", "127.0.0.1"}, {"port", port}, {"security", "plain"}}},
        {"color", "#0F6CBD"},
        {"signature", ""},
    };
    std::ofstream(data / "accounts.json") << ordered_json::array({record}).dump(2);
    ASSERT_TRUE(ovelta_lib::secrets::save_password(email, "secret"));

    {
        DriveSession drive(data);
        ASSERT_TRUE(drive.started());
        const auto started = std::chrono::steady_clock::now();
        auto late = drive.call("smtp_limits", {{"accountId", id}}, "main", std::chrono::seconds(120));
        const auto waited = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(late.has_value()) << "no answer within two minutes";
        EXPECT_EQ(late->dump(), ordered_json({{"error",
                                               {{"code", "network"},
                                                {"message", "127.0.0.1:" + std::to_string(port) +
                                                                " did not answer in time"}}}})
                                    .dump());
        // The whole minute is given: no shorter wait of the connection's own
        // (the greeting's) ends the probe first.
        EXPECT_GE(waited, std::chrono::seconds(59));
        // The abandoned probe hung up; it had nothing to say before a greeting.
        EXPECT_TRUE(peer->wait(std::chrono::seconds(10))) << "the connection was not dropped";
        EXPECT_EQ(peer->received(), "");

        // The same port now answers, naming a limit before any login.
        peer.reset();
        peer.emplace();
        peer->send("220 fake ESMTP\r\n")
            .expect_prefix("EHLO ")
            .send("250-fake\r\n250 SIZE 12345\r\n")
            .expect_line("QUIT")
            .send("221 bye\r\n")
            .close();
        peer->start(port);
        auto again = drive.call("smtp_limits", {{"accountId", id}}, "main", std::chrono::seconds(60));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->dump(), R"({"ok":{"maxSize":12345}})") << "the failure was not kept: it probed again";
        EXPECT_TRUE(peer->wait(std::chrono::seconds(10)));
        EXPECT_EQ(peer->failure(), std::nullopt);
    }
    ovelta_lib::secrets::delete_password(email);
    fs::remove_all(root);
}
