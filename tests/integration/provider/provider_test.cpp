// The provider service client against the provider fake of the test peers,
// whose scripted addresses answer each case (see tests/servers/provider_fake.py).
#include <gtest/gtest.h>

#include <fstream>

#include "app/server/server.h"

using namespace ovelta_lib;
using namespace ovelta_lib::server;

namespace {

// ASSERT cannot be used in a function that returns a value, so a missing variable marks the test
// failed and goes on. The empty string stands in because building a std::string from a null
// pointer is undefined.
ServiceContext context() {
    const char* url = std::getenv("OSTREL_TEST_PROVIDER_URL");
    EXPECT_NE(url, nullptr) << "run through scripts/with-test-servers";
    return {url ? url : "", std::make_shared<state::HttpClient>()};
}

// The last request the fake logged whose body holds `needle` (other tests share the fake).
nlohmann::json last_request(std::string_view needle) {
    std::ifstream in(std::getenv("OSTREL_TEST_PROVIDER_LOG"));
    std::string line;
    nlohmann::json last;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto j = nlohmann::json::parse(line);
        if (j["body"].get<std::string>().find(needle) != std::string::npos) last = j;
    }
    return last;
}

}  // namespace

TEST(ProviderResolve, AcceptedAnswerNamesTheServers) {
    auto user = std::string(std::getenv("OSTREL_TEST_USER1"));
    auto r = resolve_address(context(), user);
    ASSERT_TRUE(r) << r.error().message;
    // Two layers: `r` tells whether a readable answer came at all, and the variant inside tells
    // whether the provider accepted or rejected the address.
    auto* a = std::get_if<Accepted>(&*r);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->imap.host, "127.0.0.1");
    EXPECT_EQ(a->imap.port, std::stoi(std::getenv("OSTREL_TEST_IMAP_PORT")));
    EXPECT_EQ(a->imap.security, store::Security::Starttls);
    EXPECT_FALSE(a->provider_id.empty());

    auto req = last_request(user);
    EXPECT_EQ(req["method"], "POST");
    EXPECT_EQ(req["path"], "/api/v1/resolve");
    // Compared as text, so spacing counts as well as content.
    EXPECT_EQ(req["body"], "{\"email\":\"" + user + "\"}");
    std::map<std::string, std::string> headers;
    // Each logged header is a name and value pair. The names are looked up in lower case, and a
    // repeated header would leave its last value.
    for (auto& h : req["headers"]) headers[h[0].get<std::string>()] = h[1].get<std::string>();
    EXPECT_EQ(headers["user-agent"], "OstrelMail/0.1.0");
    EXPECT_EQ(headers["accept"], "*/*");
    EXPECT_EQ(headers["content-type"], "application/json");
}

TEST(ProviderResolve, RefusalsAndFailures) {
    struct Case {
        const char* address;
        std::optional<std::string> reason;  // a Rejected answer
        std::string message;                // else the "server" error's message
    };
    // A rejection is a proper answer with a reason. Rate limiting has a sentence of its own, other
    // HTTP errors show their status, and bodies that cannot be read share one decoding message.
    const Case cases[] = {
        {"rejected@ostrel.test", "notAllowed", ""},
        {"blocked@ostrel.test", "blocked", ""},
        {"ratelimited@ostrel.test", std::nullopt, "Too many attempts, try again in a minute"},
        {"forbidden@ostrel.test", std::nullopt, "HTTP 403 Forbidden"},
        {"error503@ostrel.test", std::nullopt, "HTTP 503 Service Unavailable"},
        {"malformed@ostrel.test", std::nullopt, "error decoding response body"},
        {"nosmtp@ostrel.test", std::nullopt, "error decoding response body"},
        {"badport@ostrel.test", std::nullopt, "error decoding response body"},
        {"trailing@ostrel.test", std::nullopt, "error decoding response body"},
    };
    for (auto& c : cases) {
        auto r = resolve_address(context(), c.address);
        // Rejected arrives as a success of resolve_address; only the other cases take the error
        // path, where the code is "server" throughout.
        if (c.reason) {
            ASSERT_TRUE(r) << c.address;
            auto* rej = std::get_if<Rejected>(&*r);
            ASSERT_NE(rej, nullptr) << c.address;
            EXPECT_EQ(rej->reason, *c.reason);
        } else {
            ASSERT_FALSE(r) << c.address;
            EXPECT_EQ(r.error().code, "server");
            EXPECT_EQ(r.error().message, c.message) << c.address;
        }
    }
}

TEST(ProviderEvents, BodyAndAnswers) {
    auto ctx = context();
    auto ok = post_event(ctx, "alice@ostrel.test", "login", "dev-events-test");
    ASSERT_TRUE(ok) << ok.error().message;
    // The value inside says whether the address is blocked: false here, true for the blocked
    // address below. Testing `ok` alone would only show that the call succeeded.
    EXPECT_FALSE(*ok);
    EXPECT_EQ(last_request("dev-events-test")["body"],
              R"({"email":"alice@ostrel.test","type":"login","platform":"macos","appVersion":"0.1.0","deviceId":"dev-events-test"})");
    EXPECT_EQ(*post_event(ctx, "blocked@ostrel.test", "heartbeat", "d"), true);
    // The same address gets a full sentence from resolve_address, but here just the bare status,
    // without a reason phrase.
    auto limited = post_event(ctx, "ratelimited@ostrel.test", "heartbeat", "d");
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().message, "HTTP 429");
    auto broken = post_event(ctx, "error500@ostrel.test", "logout", "d");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "HTTP 500");
}

TEST(ProviderClient, UnreachableAndMalformedAddresses) {
    // A loopback port nobody listens on: bind and close to find one.
    ServiceContext dead{"http://127.0.0.1:9", std::make_shared<state::HttpClient>()};
    auto r = resolve_address(dead, "a@b");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (CommandError{"server", "error sending request for url (http://127.0.0.1:9/api/v1/resolve)"}));
    // The client is null, so the address has to be refused before any client is needed. The
    // message shows the path simply joined to the base.
    ServiceContext bad{"not a url", nullptr};
    auto b = post_event(bad, "a@b", "login", "d");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message, "builder error for url (not a url/api/v1/events)");
}

TEST(ProviderParse, ResolveAnswers) {
    // Unknown members and trailing white space are accepted.
    EXPECT_TRUE(parse_resolve(R"({"status":"rejected","reason":"notAllowed","other":{"x":1}})" "\n \t"));
    // In turn: no reason, a reason given twice, an unknown status, the unknown security "ssl", a
    // provider without a name, and a port written as 1.0, which is not an integer.
    const char* unreadable[] = {
        R"({"status":"rejected"})",
        R"({"status":"rejected","reason":"a","reason":"b"})",
        R"({"status":"maybe","reason":"a"})",
        R"({"status":"accepted","provider":{"id":"p","name":"n"},"imap":{"host":"h","port":1,"security":"tls"},"smtp":{"host":"h","port":1,"security":"ssl"}})",
        R"({"status":"accepted","provider":{"id":"p"},"imap":{"host":"h","port":1,"security":"tls"},"smtp":{"host":"h","port":1,"security":"tls"}})",
        R"({"status":"accepted","provider":{"id":"p","name":"n"},"imap":{"host":"h","port":1.0,"security":"tls"},"smtp":{"host":"h","port":1,"security":"tls"}})",
    };
    for (auto* u : unreadable) EXPECT_FALSE(parse_resolve(u)) << u;
    auto a = parse_resolve(
        R"({"status":"accepted","provider":{"id":"p","name":"n","logo":null},"imap":{"host":"h","port":993,"security":"tls","x":[]},"smtp":{"host":"s","port":465,"security":"plain"}})");
    ASSERT_TRUE(a);
    auto& acc = std::get<Accepted>(*a);
    // The smtp part is compared whole, and its values differ from the imap ones, so mixing up the
    // two would show.
    EXPECT_EQ(acc.smtp, (store::Endpoint{"s", 465, store::Security::Plain}));
}
