/*
 * Exercises the mail stream from the first policy check to the close, mostly against a scripted
 * server on the local host. A case builds the server's script by chained calls, starts it, runs a
 * client coroutine to its end with run_async, and compares what came back. connect_endpoint
 * applies the plaintext rules and, for direct TLS, the handshake, while tcp_connect gives a bare
 * stream that start_tls can upgrade later. Reads and writes report a status, and after a timed-out
 * read the stream is unusable unless the caller asked to keep it.
 */
#include "core/net.h"

#include "tests/support/fake_server.h"
#include "tests/support/run_async.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pevo_core::net {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using ostrel_test::FakeServer;
using ostrel_test::run_async;
using ostrel_test::test_certs;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Short enough that a test which waits for a limit ends soon. The connect limit is the longest,
// and the test that waits for it lowers its own copy.
Limits fast_limits() {
    Limits l;
    l.connect = 2s;
    l.handshake = 700ms;
    l.read = 500ms;
    l.write = 500ms;
    l.close = 300ms;
    return l;
}

// The host decides more than the address to reach: the plaintext rule and the certificate check
// both look at it, so tests that depend on a name pass localhost.
Endpoint local(std::uint16_t port, Security security, std::string host = "127.0.0.1") {
    return Endpoint{std::move(host), port, security};
}

// Reads until `want` bytes arrived or the stream reports something else.
awaitable<std::pair<IoResult, std::string>> read_text(MailStream& s, std::size_t want, milliseconds limit) {
    std::string text;
    std::array<char, 4096> buf{};
    IoResult r;
    // The last result is returned with the text, so one that is not ok means fewer than want bytes
    // came. A read may take up to 4096 bytes, so the text can also be longer than want when the
    // peer sent more.
    while (text.size() < want) {
        r = co_await s.read_some(buf, limit);
        if (!r.ok()) break;
        text.append(buf.data(), r.bytes);
    }
    co_return std::pair{r, text};
}

TEST(NetPlaintextPolicy, AllowsOnlyTheLocalHost) {
    struct Case {
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"LocalHost", true},       {"  localhost  ", true}, {"[::1]", true},          {"127.0.0.1", true},
        {"127.255.0.9", true},     {"0:0:0:0:0:0:0:1", true}, {"localhost.", false},  {"127.1", false},
        {"::ffff:127.0.0.1", false}, {"10.0.0.1", false},   {"mail.example.com", false}, {"", false},
        {"127.0.0.1.nip.io", false},
    };
    for (const auto& c : cases) {
        auto r = check_plaintext_host(Endpoint{c.host, 143, Security::Plain});
        EXPECT_EQ(r.has_value(), c.allowed) << c.host;
        if (!r) {
            EXPECT_EQ(r.error().kind(), ErrorKind::Tls);
            EXPECT_EQ(r.error().text(),
                      std::string("unencrypted connections are only allowed to localhost, not ") + c.host);
        }
    }
    for (auto sec : {Security::Tls, Security::StartTls})
        EXPECT_TRUE(check_plaintext_host(Endpoint{"10.0.0.1", 993, sec}).has_value());
}

TEST(NetPlaintextPolicy, PeerAddressMustBeLoopback) {
    struct Case {
        const char* peer;
        bool allowed;
    };
    const Case cases[] = {{"127.0.0.1", true}, {"127.3.4.5", true},  {"::1", true},
                          {"::ffff:127.0.0.1", true}, {"10.0.0.1", false}, {"::ffff:192.168.1.1", false},
                          {"2001:db8::1", false}};
    for (const auto& c : cases) {
        auto r = check_plaintext_peer(Endpoint{"localhost", 143, Security::Plain}, boost::asio::ip::make_address(c.peer));
        EXPECT_EQ(r.has_value(), c.allowed) << c.peer;
        if (!r) {
            EXPECT_EQ(r.error().kind(), ErrorKind::Tls);
            EXPECT_EQ(r.error().text(), std::string("unencrypted connections are only allowed to localhost, not "
                                                    "localhost (") +
                                            c.peer + " is not a loopback address)");
        }
    }
    // A protected connection may go anywhere.
    EXPECT_TRUE(check_plaintext_peer(Endpoint{"localhost", 143, Security::StartTls},
                                     boost::asio::ip::make_address("10.0.0.1"))
                    .has_value());
}

TEST(NetTlsServerName, NamesAndAddresses) {
    EXPECT_EQ(tls_server_name("imap.example.com"), "imap.example.com");
    // Outer blanks and the final dot are taken off, as are IPv6 brackets below, because a
    // certificate holds the name without them.
    EXPECT_EQ(tls_server_name(" imap.example.com. "), "imap.example.com");
    EXPECT_EQ(tls_server_name("[::1]"), "::1");
    EXPECT_EQ(tls_server_name("192.0.2.7"), "192.0.2.7");
    // An unusable name gives nullopt: empty, with a blank, quote or slash in it, with a label
    // starting with a hyphen, or with an empty label as in a..b.
    for (const char* bad : {"", "bad host", "-x.example.com", "a..b", "exa\"mple.com", "host/path"})
        EXPECT_EQ(tls_server_name(bad), std::nullopt) << bad;
}

TEST(NetTcpConnect, PlainRoundTripWithLoopbackPeer) {
    FakeServer server;
    server.send("* OK hello\r\n").expect_line("ping");
    server.start();
    // Inside the coroutine failures are noted with EXPECT or returned as a value; ASSERT contains
    // a plain return, which a coroutine does not allow, so such checks stand after run_async.
    auto [greeting, status] = run_async([&]() -> awaitable<std::pair<std::string, IoStatus>> {
        auto s = co_await connect_endpoint(local(server.port(), Security::Plain, "localhost"), fast_limits());
        if (!s) co_return std::pair{s.error().text(), IoStatus::Failed};
        EXPECT_FALSE(s->is_tls());
        auto [r, text] = co_await read_text(*s, 12, 1s);
        auto w = co_await s->write_all("ping\r\n", 1s);
        co_await s->close(300ms);
        co_return std::pair{text, w.status};
    });
    EXPECT_EQ(greeting, "* OK hello\r\n");
    EXPECT_EQ(status, IoStatus::Ok);
    EXPECT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), std::nullopt);
}

TEST(NetTcpConnect, PlainToRemoteHostIsRefusedBeforeConnecting) {
    auto r = run_async([&]() -> awaitable<Result<MailStream>> {
        Endpoint remote{"192.0.2.1", 143, Security::Plain};  // named: see the note in core/net.h
        co_return co_await connect_endpoint(remote, fast_limits());
    });
    ASSERT_FALSE(r);
    // The policy refuses the address before a socket is tried, so the error is of kind Tls, not
    // Network, and the connect limit plays no part.
    EXPECT_EQ(r.error().kind(), ErrorKind::Tls);
    EXPECT_EQ(r.error().text(), "unencrypted connections are only allowed to localhost, not 192.0.2.1");
}

TEST(NetTcpConnect, ClosedPortAndUnresolvableName) {
    // A port nobody listens on: take one from a server and let it go.
    std::uint16_t port;
    {
        FakeServer s;
        s.start();
        port = s.port();
    }
    auto refused = run_async([&]() -> awaitable<Result<MailStream>> {
        co_return co_await tcp_connect("127.0.0.1", port, fast_limits());
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Network);
    EXPECT_THAT(refused.error().text(), StartsWith("cannot connect to 127.0.0.1:" + std::to_string(port) + ": "));

    auto unknown = run_async([&]() -> awaitable<Result<MailStream>> {
        // The .invalid top-level name is reserved and does not resolve, so the error comes from
        // the name lookup. The system's own words follow the prefix and are not compared, since
        // they vary.
        co_return co_await tcp_connect("no-such-host.invalid", 143, fast_limits());
    });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::Network);
    EXPECT_THAT(unknown.error().text(), StartsWith("cannot connect to no-such-host.invalid:143: "));
}

TEST(NetTcpConnect, UnansweredConnectTimesOut) {
    // A listener whose accept queue is full drops further SYNs, so a connect
    // to it waits without an answer.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor full(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // Nothing here accepts, and the kernel completes handshakes by itself until the queue is full;
    // a backlog of 0 leaves room for very few.
    full.listen(0);
    std::vector<int> queued;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(full.local_endpoint().port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Four connections are more than such a queue holds on Linux. The sockets are non-blocking, so
    // connect returns at once, and its result is ignored because some of them may stay unfinished.
    for (int i = 0; i < 4; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        queued.push_back(fd);
    }
    // Gives the kernel time to finish the handshakes that fill the queue; without it the tested
    // connect could still find a place.
    std::this_thread::sleep_for(100ms);
    Limits l = fast_limits();
    l.connect = 400ms;
    auto port = full.local_endpoint().port();
    auto r = run_async([&]() -> awaitable<Result<MailStream>> { co_return co_await tcp_connect("127.0.0.1", port, l); });
    // Closed ahead of GTEST_SKIP, which returns from the test and would leave the sockets open.
    for (int fd : queued) ::close(fd);
    if (r) GTEST_SKIP() << "this system accepted a connection beyond the queue";
    EXPECT_EQ(r.error().kind(), ErrorKind::Network);
    EXPECT_EQ(r.error().text(), "connection to 127.0.0.1:" + std::to_string(port) + " timed out");
}

TEST(NetStreamLimits, StalledReadTimesOutAndLeavesTheStreamUnusable) {
    FakeServer server;
    server.send("* OK hel").stall(3s);
    server.start();
    auto [first, second, write] = run_async([&]() -> awaitable<std::tuple<IoResult, IoResult, IoResult>> {
        auto s = co_await tcp_connect("127.0.0.1", server.port(), fast_limits());
        EXPECT_TRUE(s.has_value());
        // Asks for 100 bytes while the script sends 8 and stalls: the first read succeeds and the
        // second runs into the 300 ms. The bytes already received are still handed back.
        auto [r1, text] = co_await read_text(*s, 100, 300ms);
        EXPECT_EQ(text, "* OK hel");
        EXPECT_FALSE(s->usable());
        auto r2 = co_await s->read_some(std::span<char>(), 300ms);
        std::array<char, 16> buf{};
        // After the timeout the stream is given up: this read and the write below answer Failed,
        // not TimedOut, and the written line must not reach the server.
        r2 = co_await s->read_some(buf, 300ms);
        auto w = co_await s->write_all("after\r\n", 300ms);
        co_return std::tuple{r1, r2, w};
    });
    EXPECT_EQ(first.status, IoStatus::TimedOut);
    EXPECT_EQ(second.status, IoStatus::Failed);
    EXPECT_EQ(write.status, IoStatus::Failed);
    EXPECT_THAT(server.received(), Not(HasSubstr("after")));
}

// The waits of an idle connection: a read that gives up at its limit but
// keeps the stream reads the late bytes next, and the timer of a read that
// was answered in time cancels nothing after it (the last answer comes well
// after the short read's limit, within the last read's own).
TEST(NetStreamLimits, AKeptTimeoutLeavesTheStreamToReadOnAndNoTimerOutlivesItsRead) {
    (void)test_certs();
    for (Security security : {Security::Plain, Security::Tls}) {
        SCOPED_TRACE(security == Security::Tls ? "tls" : "plain");
        FakeServer server;
        if (security == Security::Tls) server.start_tls(test_certs().cert, test_certs().key);
        server.send("* OK ready\r\n")
            .expect_line("go")
            .send("late\r\nmore\r\n")
            .expect_line("again")
            .stall(800ms)
            .send("last\r\n")
            .expect_line("done");
        server.start();
        auto texts = run_async([&]() -> awaitable<std::vector<std::string>> {
            std::vector<std::string> out;
            auto s = co_await connect_endpoint(local(server.port(), security, "localhost"), fast_limits());
            if (!s) co_return std::vector<std::string>{s.error().text()};
            auto [greeting_r, greeting] = co_await read_text(*s, 12, 5s);
            out.push_back(greeting);
            std::array<char, 64> buf{};
            // The true keeps the stream after a timeout. The server waits for go before it sends
            // more, so nothing can arrive during these 150 ms and the timeout is certain.
            auto waited = co_await s->read_some(buf, 150ms, true);
            out.push_back(waited.status == IoStatus::TimedOut && s->usable() ? "timed out, usable" : "other");
            co_await s->write_all("go\r\n", 5s);
            // "more" came with "late", so its short read is answered at once.
            std::array<char, 6> line{};
            // The buffer holds six bytes, exactly late with its line end, so more stays behind for
            // the next read even though both were sent together.
            auto late = co_await s->read_some(line, 5s);
            out.push_back(std::string(line.data(), late.bytes));
            // This read sets a limit of 100 ms and is answered early. The server then stalls 800
            // ms before last, so a timer left running would fire during the next read and cut it
            // short, although that one allows 30 s.
            auto more = co_await s->read_some(line, 100ms);
            out.push_back(std::string(line.data(), more.bytes));
            co_await s->write_all("again\r\n", 5s);
            auto [last_r, last] = co_await read_text(*s, 6, 30s);
            out.push_back(last);
            co_await s->write_all("done\r\n", 5s);
            co_return out;
        });
        EXPECT_EQ(texts, (std::vector<std::string>{"* OK ready\r\n", "timed out, usable", "late\r\n", "more\r\n",
                                                   "last\r\n"}));
        EXPECT_TRUE(server.wait());
        EXPECT_EQ(server.failure(), std::nullopt);
    }
}

// A session goes from task to task, each on a strand of its own: the limit of
// a read by the task before must not cut a later task's read, and the later
// task's reads are held to their own limits.
TEST(NetStreamLimits, ReadsOfTheNextTaskKeepTheirOwnLimits) {
    FakeServer server;
    server.send("* OK ready\r\n").expect_line("go").stall(600ms).send("late\r\n").expect_line("done");
    server.start();
    auto texts = run_async([&]() -> awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto s = co_await tcp_connect("127.0.0.1", server.port(), fast_limits());
        if (!s) co_return std::vector<std::string>{s.error().text()};
        auto ex = co_await boost::asio::this_coro::executor;
        // Held in a named variable, like next below: a coroutine lambda keeps its captures in the
        // lambda object, which must live until the coroutine ends.
        auto first = [&]() -> awaitable<void> {
            auto [r, greeting] = co_await read_text(*s, 12, 100ms);
            out.push_back(greeting);
        };
        auto next = [&]() -> awaitable<void> {
            co_await s->write_all("go\r\n", 5s);
            // The script is silent for 600 ms here, well beyond the 100 ms limit of the first
            // task's read, so a timer still running from that read would cut this one.
            auto [r, late] = co_await read_text(*s, 6, 10s);
            out.push_back(late);
            std::array<char, 16> buf{};
            // The server is waiting for done, so nothing arrives; the timeout shows that limits
            // still work on the second strand.
            auto silent = co_await s->read_some(buf, 100ms, true);
            out.push_back(silent.status == IoStatus::TimedOut && s->usable() ? "timed out, usable" : "other");
            co_await s->write_all("done\r\n", 5s);
        };
        // The first task is awaited before the second starts, so the stream is used by one at a
        // time although the strands differ.
        co_await boost::asio::co_spawn(boost::asio::make_strand(ex), first(), boost::asio::use_awaitable);
        co_await boost::asio::co_spawn(boost::asio::make_strand(ex), next(), boost::asio::use_awaitable);
        co_return out;
    });
    EXPECT_EQ(texts, (std::vector<std::string>{"* OK ready\r\n", "late\r\n", "timed out, usable"}));
    EXPECT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), std::nullopt);
}

// A large answer over TLS comes in records of 16 KiB at most; one read takes
// every record the socket already holds while the buffer has room.
TEST(NetStreamLimits, OneTlsReadTakesTheRecordsWaiting) {
    (void)test_certs();
    // At 16 KiB a record, 64 KiB need at least four, so a read that stopped after one record could
    // return 16384 bytes at the most.
    const std::string payload(64 * 1024, 'x');
    FakeServer server;
    server.start_tls(test_certs().cert, test_certs().key)
        .send("* OK ready\r\n")
        .expect_line("go")
        .send(payload)
        .expect_line("done");
    server.start();
    auto [first, all] = run_async([&]() -> awaitable<std::pair<std::size_t, std::string>> {
        auto s = co_await connect_endpoint(local(server.port(), Security::Tls, "localhost"), fast_limits());
        if (!s) co_return std::pair{std::size_t{0}, s.error().text()};
        auto [g, greeting] = co_await read_text(*s, 12, 5s);
        co_await s->write_all("go\r\n", 5s);
        // The whole payload on the socket (with its records' framing) first.
        boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
        // Without this wait a short first read could simply mean that later records had not
        // arrived yet. The timer suspends the coroutine instead of blocking the thread.
        while (s->waiting_bytes() < payload.size()) {
            poll.expires_after(1ms);
            co_await poll.async_wait(boost::asio::use_awaitable);
        }
        std::string text(2 * payload.size(), '\0');
        auto r = co_await s->read_some(std::span<char>(text.data(), text.size()), 5s);
        std::size_t taken = r.bytes;
        text.resize(taken);
        // What the first read left is fetched here; if it took everything, want is 0 and read_text
        // returns without reading.
        auto [rest_r, rest] = co_await read_text(*s, payload.size() - taken, 5s);
        co_await s->write_all("done\r\n", 5s);
        co_return std::pair{taken, text + rest};
    });
    EXPECT_GT(first, 16u * 1024);
    EXPECT_EQ(all, payload);
    EXPECT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), std::nullopt);
}

TEST(NetStreamLimits, EndOfStreamIsClosed) {
    FakeServer server;
    server.send("bye\r\n").close();
    server.start();
    auto r = run_async([&]() -> awaitable<IoResult> {
        auto s = co_await tcp_connect("127.0.0.1", server.port(), fast_limits());
        // Wants more than the server sends, so the loop reads past bye and meets the end of the
        // stream, which is told apart from a timeout or a failure.
        auto [r, text] = co_await read_text(*s, 100, 1s);
        co_return r;
    });
    EXPECT_EQ(r.status, IoStatus::Closed);
}

class NetTls : public ::testing::Test {
protected:
    void SetUp() override { (void)test_certs(); }
};

TEST_F(NetTls, ImplicitTlsByNameAndByAddress) {
    // The test certificate has to cover both forms, since an address is compared with the
    // certificate's IP entries and not with its DNS names.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        FakeServer server;
        server.start_tls(test_certs().cert, test_certs().key).send("* OK secure\r\n").expect_line("hi");
        server.start();
        auto text = run_async([&]() -> awaitable<std::string> {
            auto s = co_await connect_endpoint(local(server.port(), Security::Tls, host), fast_limits());
            if (!s) co_return s.error().text();
            EXPECT_TRUE(s->is_tls());
            auto [r, text] = co_await read_text(*s, 13, 1s);
            co_await s->write_all("hi\r\n", 1s);
            co_await s->close(300ms);
            co_return text;
        });
        EXPECT_EQ(text, "* OK secure\r\n") << host;
        EXPECT_TRUE(server.wait());
        EXPECT_EQ(server.failure(), std::nullopt) << host;
    }
}

TEST_F(NetTls, BadCertificatesAreRefused) {
    const auto& c = test_certs();
    struct Case {
        std::string cert, key, host, reason;
    };
    // The certificate for another host fails with different words for a name and for an address.
    // The other two fail on the date and on the signer, even though the host is localhost.
    const Case cases[] = {
        {c.other_cert, c.other_key, "localhost", "certificate verify failed: hostname mismatch"},
        {c.other_cert, c.other_key, "127.0.0.1", "certificate verify failed: IP address mismatch"},
        {c.expired_cert, c.expired_key, "localhost", "certificate verify failed: certificate has expired"},
        {c.self_cert, c.self_key, "localhost", "certificate verify failed: self-signed certificate"},
    };
    for (const auto& k : cases) {
        FakeServer server;
        server.start_tls(k.cert, k.key).send("* OK secure\r\n");
        server.start();
        auto r = run_async([&]() -> awaitable<Result<MailStream>> {
            co_return co_await connect_endpoint(local(server.port(), Security::Tls, k.host), fast_limits());
        });
        ASSERT_FALSE(r) << k.reason;
        EXPECT_EQ(r.error().kind(), ErrorKind::Tls);
        EXPECT_EQ(r.error().text(), k.reason);
        EXPECT_THAT(server.received(), Not(HasSubstr("secure")));
    }
}

TEST_F(NetTls, PlainServerGivesThePortHint) {
    FakeServer server;
    // The client reads the greeting as the start of a TLS record, and its bytes make no valid
    // version, hence the library's wrong version number. The stall keeps the connection open, so
    // the client meets those bytes and not an early close.
    server.send("* OK IMAP ready\r\n").stall(2s);
    server.start();
    auto r = run_async([&]() -> awaitable<Result<MailStream>> {
        co_return co_await connect_endpoint(local(server.port(), Security::Tls), fast_limits());
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Tls);
    EXPECT_EQ(r.error().text(), "wrong version number (does the port expect STARTTLS or plain instead of TLS?)");
}

TEST_F(NetTls, SilentServerTimesOutTheHandshake) {
    FakeServer server;
    // The 700 ms handshake limit has to end the wait. The bound of 60 s leaves room for slow
    // machines but is still half of these 120 s, so staying under it shows that the client gave up
    // by itself.
    server.stall(120s);
    server.start();
    auto started = std::chrono::steady_clock::now();
    auto r = run_async([&]() -> awaitable<Result<MailStream>> {
        co_return co_await connect_endpoint(local(server.port(), Security::Tls), fast_limits());
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Tls);
    EXPECT_EQ(r.error().text(), "TLS handshake with 127.0.0.1 timed out");
    // Ended by the limit, not by the server.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

TEST_F(NetTls, StartTlsUpgradesAPlainStream) {
    FakeServer server;
    server.send("220 go ahead\r\n").start_tls(test_certs().cert, test_certs().key).expect_line("EHLO again");
    server.start();
    auto err = run_async([&]() -> awaitable<std::string> {
        auto s = co_await connect_endpoint(local(server.port(), Security::StartTls, "localhost"), fast_limits());
        if (!s) co_return s.error().text();
        // The connection is still plain here. The whole 14-byte answer is read first, because a
        // byte left waiting would make start_tls refuse with unexpected data.
        auto [r, text] = co_await read_text(*s, 14, 1s);
        auto up = co_await s->start_tls(fast_limits());
        if (!up) co_return up.error().text();
        EXPECT_TRUE(s->is_tls());
        co_await s->write_all("EHLO again\r\n", 1s);
        co_await s->close(300ms);
        co_return "";
    });
    EXPECT_EQ(err, "");
    EXPECT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), std::nullopt);
}

TEST_F(NetTls, StartTlsDowngrade_BytesWaitingBeforeTheHandshakeAreRefused) {
    FakeServer server;
    // The pause keeps the two lines apart. Sent together, both could be taken by read_text, which
    // reads up to 4096 bytes at once, and nothing would be left waiting for start_tls to find.
    server.send("220 go ahead\r\n").stall(100ms).send("250 injected\r\n").stall(2s);
    server.start();
    auto r = run_async([&]() -> awaitable<Result<void>> {
        auto s = co_await tcp_connect("localhost", server.port(), fast_limits());
        auto [r, text] = co_await read_text(*s, 14, 1s);
        // Give the injected line time to arrive on the socket.
        std::this_thread::sleep_for(300ms);
        auto up = co_await s->start_tls(fast_limits());
        // The refusal also ends the use of the stream, so a caller cannot carry on in plain text
        // after it.
        EXPECT_FALSE(s->usable());
        co_return up;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Tls);
    EXPECT_EQ(r.error().text(), "unexpected data after STARTTLS");
}

TEST_F(NetTls, StartTlsDowngrade_PlainAnswerToTheClientHelloIsRefused) {
    FakeServer server;
    // The server answers the ClientHello in plain text.
    server.send("220 go ahead\r\n").read_bytes(5).send("250 not TLS at all\r\n").stall(2s);
    server.start();
    auto r = run_async([&]() -> awaitable<Result<void>> {
        auto s = co_await tcp_connect("localhost", server.port(), fast_limits());
        auto [r, text] = co_await read_text(*s, 14, 1s);
        // The server reads five bytes, the length of a TLS record header, before its plain line,
        // so that line comes after the ClientHello has begun. Nothing is waiting when start_tls
        // begins; the handshake itself has to notice, and it reports the same text as above rather
        // than the port hint.
        co_return co_await s->start_tls(fast_limits());
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Tls);
    EXPECT_EQ(r.error().text(), "unexpected data after STARTTLS");
}

TEST_F(NetTls, CloseIsBoundedWhenThePeerNeverAnswersCloseNotify) {
    FakeServer server;
    server.start_tls(test_certs().cert, test_certs().key).stall(120s);
    server.start();
    auto elapsed = run_async([&]() -> awaitable<std::chrono::steady_clock::duration> {
        auto s = co_await connect_endpoint(local(server.port(), Security::Tls, "localhost"), fast_limits());
        EXPECT_TRUE(s.has_value());
        auto t0 = std::chrono::steady_clock::now();
        // A TLS close sends close_notify and may wait for the peer's; this peer stalls for 120 s,
        // so the 300 ms limit has to end the wait. The stream is unusable afterwards all the same.
        co_await s->close(300ms);
        EXPECT_FALSE(s->usable());
        co_return std::chrono::steady_clock::now() - t0;
    });
    EXPECT_LT(elapsed, 60s);  // the limit ended it, not the server
}

TEST_F(NetTls, OneSharedConfiguration) {
    // Both calls must return the same object, not equal copies, so a change made to it would reach
    // the other users of the configuration too.
    EXPECT_EQ(tls_client_config().get(), tls_client_config().get());
}

}  // namespace
}  // namespace pevo_core::net
