// ManageSieve sessions against a scripted server: the greeting, the
// capabilities after STARTTLS, short limits, and a connect and a whole
// session run to their end.
#pragma once

#include "core/sieve/client.h"

#include "tests/support/fake_server.h"
#include "tests/support/run_async.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace ostrel_test {

using namespace std::chrono_literals;

namespace sieve_fake_detail {
using namespace pevo_core;
using namespace pevo_core::sieve;
using boost::asio::awaitable;

inline const char* kGreeting =
    "\"IMPLEMENTATION\" \"fake\"\r\n\"SASL\" \"PLAIN\"\r\n\"SIEVE\" \"fileinto include\"\r\n\"STARTTLS\"\r\nOK\r\n";
inline const char* kTlsCaps = "\"IMPLEMENTATION\" \"fake\"\r\n\"SASL\" \"PLAIN\"\r\n\"SIEVE\" \"fileinto include\"\r\nOK\r\n";

class SieveFake : public ::testing::Test {
protected:
    void SetUp() override { (void)test_certs(); }

    SieveLimits quick() const {
        SieveLimits l;
        l.capabilities = 300ms;
        l.resync = 2s;
        l.command = 1s;
        l.close = 500ms;
        return l;
    }

    // The capabilities of the session, which is dropped inside the run (its
    // socket must not outlive the run's io_context).
    Result<SieveCapabilities> connect(FakeServer& server, const SieveLimits& limits,
                                      Security security = Security::StartTls, std::string password = "secret") {
        Endpoint ep{"localhost", server.port(), security};
        return run_async([&]() -> awaitable<Result<SieveCapabilities>> {
            auto s = co_await sieve_connect(ep, "me@x", password, limits);
            if (!s) co_return pevo_core::fail(std::move(s).error());
            co_return s->capabilities;
        });
    }

    // Connects, runs `body` on the session, logs out; returns body's error text or "".
    template <typename F>
    std::string session(FakeServer& server, const SieveLimits& limits, F body) {
        Endpoint ep{"localhost", server.port(), Security::StartTls};
        return run_async([&]() -> awaitable<std::string> {
            auto s = co_await sieve_connect(ep, "me@x", "secret", limits);
            if (!s) co_return "connect: " + s.error().text();
            std::string out = co_await body(*s);
            co_await sieve_logout(std::move(*s));
            co_return out;
        });
    }

    FakeServer& upgrade(FakeServer& server) {
        return server.send(kGreeting).expect_line("STARTTLS").send("OK\r\n").start_tls(test_certs().cert,
                                                                                         test_certs().key);
    }
};

}  // namespace sieve_fake_detail

using sieve_fake_detail::kGreeting;
using sieve_fake_detail::kTlsCaps;
using sieve_fake_detail::SieveFake;

}  // namespace ostrel_test
