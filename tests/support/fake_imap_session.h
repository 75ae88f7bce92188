// One IMAP session against a scripted fake server, for tests of operations.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <utility>

#include "core/imap/client.h"
#include "tests/support/fake_server.h"
#include "tests/support/run_async.h"
#include "tests/support/short_limits.h"

namespace ostrel_test {

// Starts the server, connects over plain text with the short limits, runs
// `body(session)` and checks that the server's script ran to its end.
template <typename Body>
void on_session(FakeServer& server, Body body) {
    server.start();
    run_async([&]() -> boost::asio::awaitable<void> {
        pevo_core::Endpoint e{"127.0.0.1", server.port(), pevo_core::Security::Plain};
        auto conn = co_await pevo_core::imap::imap_connect(e, short_limits());
        if (!conn) {
            ADD_FAILURE() << conn.error().text();
            co_return;
        }
        pevo_core::imap::ImapSession session(std::move(*conn));
        co_await body(session);
    });
    EXPECT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), std::nullopt);
}

}  // namespace ostrel_test
