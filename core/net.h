// The byte stream under every mail connection: the plaintext policy, TCP
// connect and TLS within their time limits, and reads and writes that are each
// bounded by a timer.
//
// API in brief (all coroutines run on the caller's executor):
//
//   net::Limits limits;                       // the default time limits; tests shorten them
//   Result<void> r = net::check_plaintext_host(endpoint);      // before any connect
//   Result<MailStream> s = co_await net::connect_endpoint(endpoint, limits);
//       // policy check, TCP connect (15 s over all addresses), then by security:
//       //   Tls      -> TLS handshake (15 s); the stream is TLS
//       //   StartTls -> a plain stream; the protocol layer calls start_tls() later
//       //   Plain    -> a plain stream, refused unless the peer address is a loopback
//   Result<MailStream> s = co_await net::tcp_connect(host, port, limits);   // lower steps,
//   Result<void> r = co_await s->start_tls(limits);                         // if wanted
//
//   MailStream:
//     IoResult r = co_await s.read_some(std::span<char>(buf, n), limits.read);
//         // r.status: Ok (r.bytes > 0), Closed (end of stream; also a TLS peer that
//         // closes without close_notify), TimedOut, Failed (r.error: the description)
//     IoResult w = co_await s.write_all(bytes, limits.write);   // all bytes or a failure
//     r = co_await s.read_some(buf, limit, true);   // a time-out leaves the stream usable
//     s.end_reads();                    // an answer is in: no timer while the stream rests
//     Result<void> t = co_await s.start_tls(limits);   // STARTTLS upgrade of a plain stream:
//         // refuses (Tls "unexpected data after STARTTLS") when bytes are already waiting
//         // on the socket; the caller must also check its own read buffer first
//     co_await s.close(limits.close);   // TLS close_notify + socket close, never fails
//     s.close_now();                    // socket closed at once, from the stream's executor
//     s.is_tls(), s.usable(), s.host()
//   A stream whose read, write or handshake timed out or failed is unusable: every
//   later read or write returns Failed at once without touching the socket.
//
// Two traps of coroutines with g++ 12: a braced temporary inside a co_await
// expression (co_await connect_endpoint(Endpoint{...}, ...)) is destroyed
// twice, so name such values first; and co_spawn needs a default-constructible
// result, which Result<T> is not (tests/support/run_async.h shows a way round).
// Arguments are taken by reference: keep them alive until the co_await ends.
//
// Error texts are those of the network layer's own failures (connect, handshake,
// plaintext policy); reads and writes report a status so that each protocol can
// word its own texts ("write to {} timed out", "{} did not answer within {}s").
#pragma once

#include "core/endpoint.h"
#include "core/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace boost::asio::ssl {
class context;
}

namespace pevo_core::net {

using std::chrono::milliseconds;

// Time limits of mail connections. Every member has its production value;
// tests make a copy with shorter ones.
struct Limits {
    milliseconds connect{15'000};    // name resolution and all connect attempts together
    milliseconds handshake{15'000};  // one TLS handshake
    milliseconds greeting{15'000};   // IMAP greeting
    milliseconds write{60'000};      // one whole write
    milliseconds read{60'000};       // one read while waiting for an answer
    // A command's whole answer: this much, and its bytes at `answer_rate`
    // bytes a second, the pace of a slow but real link (a 64 MiB message
    // about half an hour). A server that sends a byte now and then keeps
    // each read alive but never ends an answer; this ends it.
    milliseconds answer{120'000};
    std::size_t answer_rate = 40 * 1024;
    milliseconds logout{5'000};      // IMAP LOGOUT
    milliseconds close{2'000};       // closing the stream
    milliseconds smtp{60'000};       // SMTP: each connect attempt, each read and each write
};

// Plain connections go only to the local host: "localhost", 127.0.0.0/8 or ::1
// (white space and IPv6 brackets around the host removed). Any other security passes.
Result<void> check_plaintext_host(const Endpoint& endpoint);

// A name can resolve anywhere, so once a plain connection stands its peer
// address must be a loopback address too (IPv4-mapped loopback included).
Result<void> check_plaintext_peer(const Endpoint& endpoint, const boost::asio::ip::address& peer);

// The one TLS client configuration of the process: the system trust store
// (SSL_CERT_FILE / SSL_CERT_DIR may name others), peer verification, TLS 1.2
// at least, no client certificate. Built once, on first use.
std::shared_ptr<boost::asio::ssl::context> tls_client_config();

// The host name or address a TLS handshake checks the certificate against:
// white space trimmed, IPv6 brackets removed; nothing when it is neither a
// DNS name nor an IP address.
std::optional<std::string> tls_server_name(std::string_view host);

enum class IoStatus : std::uint8_t {
    Ok,
    Closed,
    TimedOut,
    Failed,
};

struct IoResult {
    IoStatus status = IoStatus::Ok;
    std::size_t bytes = 0;
    std::string error;  // for Failed: the system's or the TLS library's description

    bool ok() const { return status == IoStatus::Ok; }
};

class MailStream {
public:
    struct Impl;
    explicit MailStream(std::unique_ptr<Impl> impl);
    MailStream(MailStream&&) noexcept;
    MailStream& operator=(MailStream&&) noexcept;
    ~MailStream();

    bool is_tls() const;
    bool usable() const;
    // The host as it was configured (used in error texts).
    const std::string& host() const;
    boost::asio::any_io_executor get_executor();

    // With `keep_on_timeout`, a read that times out leaves the stream usable:
    // for a peer that may rightly stay silent for long (IMAP IDLE, a poll's
    // pause) or that is given a while to speak before it is asked (ManageSieve
    // after STARTTLS). Bytes already received are never lost by the cancelled
    // read: a TLS record cut by the time-out stays in the TLS layer for the
    // next read, and records that carry no data (session tickets) do not end
    // the wait.
    boost::asio::awaitable<IoResult> read_some(std::span<char> into, milliseconds limit,
                                               bool keep_on_timeout = false);
    // A read's limit is watched by one timer for a whole run of reads (a read
    // only moves its deadline). After the last read of an answer, end_reads()
    // stops that timer, so that a stream at rest holds none and an io_context
    // that has nothing else to run returns. Reading again restarts it.
    void end_reads();
    boost::asio::awaitable<IoResult> write_all(std::string_view bytes, milliseconds limit);
    boost::asio::awaitable<Result<void>> start_tls(const Limits& limits);
    boost::asio::awaitable<void> close(milliseconds limit);
    // Closes the socket at once, without a TLS close: operations under way end
    // with a failure, later ones fail at once. For a task that must stop now.
    void close_now();

    // Bytes the system has received on the socket and nobody has read yet.
    std::size_t waiting_bytes() const;
    // The address of the connected peer, or nothing when the socket has none.
    std::optional<boost::asio::ip::address> peer_address() const;

private:
    friend boost::asio::awaitable<Result<MailStream>> tls_handshake(MailStream plain, const Limits& limits);
    std::unique_ptr<Impl> impl_;
};

// TCP connect within limits.connect over all resolved addresses, no-delay set.
// Network "connection to {}:{} timed out" or "cannot connect to {}:{}: {}".
boost::asio::awaitable<Result<MailStream>> tcp_connect(const std::string& host, std::uint16_t port,
                                                       const Limits& limits);

// The steps of tcp_connect for protocols that word their own texts (SMTP):
// the whole connect within `overall`, and each address attempt within
// `per_attempt` as well.
struct ConnectError {
    enum Kind : std::uint8_t { TimedOut, NoAddress, Failed } kind = Failed;
    std::string detail;  // Failed: the resolver's or the last attempt's description
};
boost::asio::awaitable<Result<MailStream, ConnectError>> tcp_connect_each(const std::string& host, std::uint16_t port,
                                                                          milliseconds overall,
                                                                          milliseconds per_attempt);

// TLS from the first byte over a connected plain stream (implicit TLS).
// Tls "invalid TLS server name: {}", "TLS handshake with {} timed out", or the
// TLS library's description (with the port hint when the peer does not speak TLS).
boost::asio::awaitable<Result<MailStream>> tls_handshake(MailStream plain, const Limits& limits);

// The whole connect of an endpoint as its security asks (see above).
boost::asio::awaitable<Result<MailStream>> connect_endpoint(const Endpoint& endpoint, const Limits& limits);

}  // namespace pevo_core::net
