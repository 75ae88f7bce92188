#include "core/net.h"

#include "core/ascii.h"
#include "core/log.h"
#include "core/net_race.h"
#include "core/unicode.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

namespace pevo_core::net {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::awaitable;
using asio::ip::tcp;
using std::chrono::steady_clock;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The host without surrounding white space and without IPv6 brackets.
std::string bare_host(std::string_view host) {
    std::string_view h = unicode::trim_white_space(host);
    while (!h.empty() && h.front() == '[') h.remove_prefix(1);
    while (!h.empty() && h.back() == ']') h.remove_suffix(1);
    return std::string(h);
}

bool is_ipv4(const std::string& s, in_addr* out = nullptr) {
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
    if (out) *out = a;
    return true;
}

bool is_ipv6(const std::string& s, in6_addr* out = nullptr) {
    in6_addr a{};
    if (inet_pton(AF_INET6, s.c_str(), &a) != 1) return false;
    if (out) *out = a;
    return true;
}

// A DNS name as a certificate can carry it (RFC 1123 labels; "_" is tolerated
// because real hosts use it), with at most one trailing dot.
bool is_dns_name(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('.', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}

const std::string kPortHint = " (does the port expect STARTTLS or plain instead of TLS?)";

}  // namespace

// ---- plaintext policy ----------------------------------------------------

Result<void> check_plaintext_host(const Endpoint& endpoint) {
    if (endpoint.security != Security::Plain) return ok();
    std::string h = bare_host(endpoint.host);
    if (ascii::iequals(h, "localhost")) return ok();
    in_addr v4{};
    if (is_ipv4(h, &v4)) {
        if ((ntohl(v4.s_addr) >> 24) == 127) return ok();
    } else {
        in6_addr v6{};
        if (is_ipv6(h, &v6) && IN6_IS_ADDR_LOOPBACK(&v6)) return ok();
    }
    return fail(tls_error(fmt::format("unencrypted connections are only allowed to localhost, not {}", endpoint.host)));
}

Result<void> check_plaintext_peer(const Endpoint& endpoint, const asio::ip::address& peer) {
    if (endpoint.security != Security::Plain) return ok();
    bool loopback = peer.is_loopback();
    if (!loopback && peer.is_v6() && peer.to_v6().is_v4_mapped())
        loopback = asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6()).is_loopback();
    if (loopback) return ok();
    return fail(tls_error(fmt::format("unencrypted connections are only allowed to localhost, not {} ({} is not a "
                                      "loopback address)",
                                      endpoint.host, peer.to_string())));
}

// ---- TLS configuration -----------------------------------------------------

std::shared_ptr<ssl::context> tls_client_config() {
    static std::once_flag once;
    static std::shared_ptr<ssl::context> config;
    std::call_once(once, [] {
        auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
        SSL_CTX* native = ctx->native_handle();
        // TLS 1.2 and 1.3 only; the library's default cipher suites and groups.
        if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) std::abort();
        ctx->set_options(ssl::context::default_workarounds | ssl::context::no_compression);
        ctx->set_verify_mode(ssl::verify_peer);
        // The system trust store; SSL_CERT_FILE and SSL_CERT_DIR override it.
        boost::system::error_code ec;
        ctx->set_default_verify_paths(ec);
        if (ec) log::get("pevo_core::net")->warn("cannot load the system trust store: {}", ec.message());
        config = std::move(ctx);
    });
    return config;
}

std::optional<std::string> tls_server_name(std::string_view host) {
    std::string h = bare_host(host);
    if (is_ipv4(h) || is_ipv6(h)) return h;
    if (!is_dns_name(h)) return std::nullopt;
    if (h.back() == '.') h.pop_back();
    return h;
}

// ---- the stream ------------------------------------------------------------

namespace {

// The deadline of a stream's reads, watched by one timer for a whole run of
// reads instead of a timer armed and cancelled for each: a read only moves
// the deadline, and the timer, when it ends before it, waits again for the
// rest. It fires at most once per read limit while reads go on, and stops
// while no read waits.
//
// A watch belongs to one executor, the one of the task that reads (a task has
// a strand of its own), and its timer's handler runs there, never beside a
// read's end. A stream read by another task (a session taken from its slot
// by the next command) gets a new watch; the old one is abandoned under its
// lock, which is all that another thread ever touches.
struct ReadWatch {
    explicit ReadWatch(asio::any_io_executor ex) : executor(ex), timer(std::move(ex)) {}

    std::mutex mutex;
    const asio::any_io_executor executor;
    asio::steady_timer timer;
    std::function<void()> cancel;  // cancels the stream's operations; empty once abandoned
    steady_clock::time_point deadline;
    std::optional<steady_clock::time_point> armed;  // the end of the timer's wait, while it waits
    bool reading = false;
    bool fired = false;  // the read under way was cancelled at its deadline
};

void arm_watch(const std::shared_ptr<ReadWatch>& w, steady_clock::time_point at);

void on_watch(const std::shared_ptr<ReadWatch>& w, const boost::system::error_code& ec) {
    // Cancelled: the watch was armed earlier or abandoned, and the wait that
    // replaced it (if any) does the work.
    if (ec) return;
    std::lock_guard lock(w->mutex);
    if (!w->cancel) return;
    w->armed.reset();
    if (!w->reading) return;
    if (steady_clock::now() < w->deadline) return arm_watch(w, w->deadline);
    w->fired = true;
    w->cancel();
}

// With the watch's lock held.
void arm_watch(const std::shared_ptr<ReadWatch>& w, steady_clock::time_point at) {
    w->armed = at;
    w->timer.expires_at(at);
    w->timer.async_wait([w](const boost::system::error_code& ec) { on_watch(w, ec); });
}

void abandon(const std::shared_ptr<ReadWatch>& w) {
    if (!w) return;
    std::lock_guard lock(w->mutex);
    w->cancel = nullptr;
    w->timer.cancel();
}

}  // namespace

struct MailStream::Impl {
    explicit Impl(tcp::socket s, std::string configured_host)
        : host(std::move(configured_host)), socket(std::move(s)) {}
    ~Impl() { abandon(watch); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    std::string host;
    tcp::socket socket;  // the plain stream; moved into `tls` by a handshake
    std::shared_ptr<ssl::context> config;
    std::optional<ssl::stream<tcp::socket>> tls;
    bool broken = false;
    std::shared_ptr<ReadWatch> watch;

    // The watch of reads from `ex`, made when the stream is first read there.
    ReadWatch& watch_from(const asio::any_io_executor& ex) {
        if (!watch || watch->executor != ex) {
            abandon(watch);
            watch = std::make_shared<ReadWatch>(ex);
            watch->cancel = [this] { cancel(); };
        }
        return *watch;
    }

    tcp::socket& lowest() { return tls ? tls->next_layer() : socket; }
    void cancel() {
        boost::system::error_code ignored;
        lowest().cancel(ignored);
    }
};

MailStream::MailStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MailStream::MailStream(MailStream&&) noexcept = default;
MailStream& MailStream::operator=(MailStream&&) noexcept = default;
MailStream::~MailStream() = default;

bool MailStream::is_tls() const { return impl_ && impl_->tls.has_value(); }
bool MailStream::usable() const { return impl_ && !impl_->broken && impl_->lowest().is_open(); }
const std::string& MailStream::host() const { return impl_->host; }
asio::any_io_executor MailStream::get_executor() { return impl_->lowest().get_executor(); }

std::optional<asio::ip::address> MailStream::peer_address() const {
    if (!impl_) return std::nullopt;
    boost::system::error_code ec;
    auto ep = impl_->lowest().remote_endpoint(ec);
    if (ec) return std::nullopt;
    return ep.address();
}

std::size_t MailStream::waiting_bytes() const {
    if (!impl_) return 0;
    boost::system::error_code ec;
    std::size_t n = impl_->lowest().available(ec);
    return ec ? 0 : n;
}

namespace {

// The description of a failed I/O or handshake step. TLS library errors give
// their reason only ("wrong version number"), certificate failures add the
// verification result ("certificate has expired").
std::string describe(const boost::system::error_code& ec, SSL* ssl = nullptr) {
    if (ec == ssl::error::stream_truncated) return "the peer closed the connection without a TLS close";
    if (ec.category() == asio::error::get_ssl_category()) {
        const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
        std::string text = reason ? reason : ec.message();
        if (ssl) {
            long verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK && ERR_GET_REASON(static_cast<unsigned long>(ec.value())) ==
                                           SSL_R_CERTIFICATE_VERIFY_FAILED)
                text += std::string(": ") + X509_verify_cert_error_string(verify);
        }
        return text;
    }
    return ec.message();
}

bool peer_speaks_no_tls(const boost::system::error_code& ec) {
    return ec.category() == asio::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_WRONG_VERSION_NUMBER;
}

bool is_end_of_stream(const boost::system::error_code& ec) {
    return ec == asio::error::eof || ec == ssl::error::stream_truncated;
}

IoResult failed_io(MailStream::Impl& s, IoStatus status, std::string error = {}) {
    s.broken = true;
    return IoResult{status, 0, std::move(error)};
}

enum class HandshakeUse { Implicit, StartTls };

// Wraps the plain socket of `s` into TLS and runs the client handshake.
awaitable<Result<void>> handshake(MailStream::Impl& s, const Limits& limits, HandshakeUse use) {
    auto name = tls_server_name(s.host);
    if (!name) {
        s.broken = true;
        co_return fail(tls_error(fmt::format("invalid TLS server name: {}", s.host)));
    }
    s.config = tls_client_config();
    s.tls.emplace(std::move(s.socket), *s.config);
    SSL* native = s.tls->native_handle();
    if (is_ipv4(*name) || is_ipv6(*name)) {
        // An address is checked as an address, and RFC 6066 sends no SNI for it.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), name->c_str());
    } else {
        SSL_set_hostflags(native, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(native, name->c_str());
        SSL_set_tlsext_host_name(native, name->c_str());
    }
    auto outcome = co_await within(s.tls->async_handshake(ssl::stream_base::client, kTuple),
                                   steady_clock::now() + limits.handshake, [&s] { s.cancel(); });
    if (!outcome) {
        s.broken = true;
        co_return fail(tls_error(fmt::format("TLS handshake with {} timed out", s.host)));
    }
    auto [ec] = *outcome;
    if (ec) {
        s.broken = true;
        if (use == HandshakeUse::StartTls && peer_speaks_no_tls(ec))
            co_return fail(tls_error("unexpected data after STARTTLS"));
        std::string text = describe(ec, native);
        if (peer_speaks_no_tls(ec)) text += kPortHint;
        co_return fail(tls_error(std::move(text)));
    }
    co_return ok();
}

using IoOutcome = std::tuple<boost::system::error_code, std::size_t>;

// One write of the stream within `deadline`: nothing when the deadline
// passed first (a write is one call for a whole command or message, so its
// own timer costs little; reads have their watch). The timer cancels the
// socket when it fires and is not waited for once the operation is done,
// which saves each write a round through the executor. Its handler runs on
// the caller's executor (each task has a strand of its own), so it never
// runs beside the operation's end; it keeps `watch` alive and touches the
// stream only while the operation still waits. An operation that completed
// although the timer fired keeps its result.
template <typename Op>
awaitable<std::optional<IoOutcome>> io_within(MailStream::Impl& s, Op op, steady_clock::time_point deadline) {
    struct Watch {
        std::atomic<bool> done{false};
        std::atomic<bool> fired{false};
    };
    auto watch = std::make_shared<Watch>();
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    timer.async_wait([watch, stream = &s](boost::system::error_code ec) {
        if (ec || watch->done.load()) return;
        watch->fired.store(true);
        stream->cancel();
    });
    IoOutcome outcome = co_await std::move(op);
    watch->done.store(true);
    timer.cancel();
    auto [ec, n] = outcome;
    if (watch->fired.load() && (ec || n == 0)) co_return std::nullopt;
    co_return outcome;
}

// A read of the stream under its watch, until `deadline`: nothing when the
// deadline passed first. A read that completed although the watch fired
// keeps its result: bytes read are never dropped.
template <typename Op>
awaitable<std::optional<IoOutcome>> read_watched(MailStream::Impl& s, Op op, steady_clock::time_point deadline) {
    ReadWatch& w = s.watch_from(co_await asio::this_coro::executor);
    {
        std::lock_guard lock(w.mutex);
        w.deadline = deadline;
        w.reading = true;
        w.fired = false;
        if (!w.armed || *w.armed > deadline) arm_watch(s.watch, deadline);
    }
    IoOutcome outcome = co_await std::move(op);
    bool fired = false;
    {
        std::lock_guard lock(w.mutex);
        w.reading = false;
        fired = std::exchange(w.fired, false);
    }
    auto [ec, n] = outcome;
    if (fired && (ec || n == 0)) co_return std::nullopt;
    co_return outcome;
}

}  // namespace

awaitable<IoResult> MailStream::read_some(std::span<char> into, milliseconds limit, bool keep_on_timeout) {
    Impl& s = *impl_;
    if (s.broken || !s.lowest().is_open()) co_return IoResult{IoStatus::Failed, 0, "the connection is no longer usable"};
    if (into.empty()) co_return IoResult{IoStatus::Ok, 0, {}};
    auto buf = asio::buffer(into.data(), into.size());
    auto deadline = steady_clock::now() + limit;
    std::optional<IoOutcome> outcome;
    if (s.tls)
        outcome = co_await read_watched(s, s.tls->async_read_some(buf, kTuple), deadline);
    else
        outcome = co_await read_watched(s, s.socket.async_read_some(buf, kTuple), deadline);
    if (!outcome) {
        if (keep_on_timeout) co_return IoResult{IoStatus::TimedOut, 0, {}};
        co_return failed_io(s, IoStatus::TimedOut);
    }
    auto [ec, n] = *outcome;
    if (n == 0) {
        if (!ec || is_end_of_stream(ec)) co_return failed_io(s, IoStatus::Closed);
        co_return failed_io(s, IoStatus::Failed, describe(ec));
    }
    // A TLS read ends with its record (16 KiB at most): the records the
    // socket already holds are taken in the same read while there is room,
    // so that a large answer costs its reader one turn per buffer, not per
    // record. A plain read took all the socket held already. What ends this
    // early (the end of the stream, a failure) is left for the next read.
    while (s.tls && n < into.size() && s.lowest().available(ec) > 0 && !ec) {
        auto rest = asio::buffer(into.data() + n, into.size() - n);
        auto more = co_await read_watched(s, s.tls->async_read_some(rest, kTuple), deadline);
        if (!more || std::get<1>(*more) == 0) break;
        n += std::get<1>(*more);
    }
    co_return IoResult{IoStatus::Ok, n, {}};
}

void MailStream::end_reads() {
    if (!impl_ || !impl_->watch) return;
    ReadWatch& w = *impl_->watch;
    std::lock_guard lock(w.mutex);
    if (!w.armed) return;
    w.armed.reset();
    w.timer.cancel();
}

void MailStream::close_now() {
    if (!impl_) return;
    impl_->broken = true;
    boost::system::error_code ignored;
    impl_->lowest().close(ignored);
}

awaitable<IoResult> MailStream::write_all(std::string_view bytes, milliseconds limit) {
    Impl& s = *impl_;
    if (s.broken || !s.lowest().is_open()) co_return IoResult{IoStatus::Failed, 0, "the connection is no longer usable"};
    if (bytes.empty()) co_return IoResult{IoStatus::Ok, 0, {}};
    auto buf = asio::buffer(bytes.data(), bytes.size());
    auto deadline = steady_clock::now() + limit;
    std::optional<IoOutcome> outcome;
    if (s.tls)
        outcome = co_await io_within(s, asio::async_write(*s.tls, buf, kTuple), deadline);
    else
        outcome = co_await io_within(s, asio::async_write(s.socket, buf, kTuple), deadline);
    if (!outcome) co_return failed_io(s, IoStatus::TimedOut);
    auto [ec, n] = *outcome;
    if (ec) co_return failed_io(s, IoStatus::Failed, describe(ec));
    if (n != bytes.size()) co_return failed_io(s, IoStatus::Failed, "the connection accepted no more bytes");
    co_return IoResult{IoStatus::Ok, n, {}};
}

awaitable<Result<void>> MailStream::start_tls(const Limits& limits) {
    Impl& s = *impl_;
    if (s.tls) co_return fail(tls_error("the connection already uses TLS"));
    if (s.broken || !s.socket.is_open()) co_return fail(network_error("the connection is no longer usable"));
    // Anything the server sent after its STARTTLS answer would otherwise be
    // taken as part of the handshake or, worse, as a protected answer.
    if (waiting_bytes() > 0) {
        s.broken = true;
        co_return fail(tls_error("unexpected data after STARTTLS"));
    }
    co_return co_await handshake(s, limits, HandshakeUse::StartTls);
}

awaitable<void> MailStream::close(milliseconds limit) {
    if (!impl_) co_return;
    Impl& s = *impl_;
    if (s.tls && !s.broken && s.lowest().is_open()) {
        // async_shutdown waits for the peer's close_notify: bounded.
        co_await within(s.tls->async_shutdown(kTuple), steady_clock::now() + limit, [&s] { s.cancel(); });
    }
    boost::system::error_code ignored;
    s.lowest().shutdown(tcp::socket::shutdown_both, ignored);
    s.lowest().close(ignored);
    s.broken = true;
}

// ---- connecting ------------------------------------------------------------

awaitable<Result<MailStream, ConnectError>> tcp_connect_each(const std::string& host, std::uint16_t port,
                                                             milliseconds overall, milliseconds per_attempt) {
    auto ex = co_await asio::this_coro::executor;
    auto deadline = steady_clock::now() + overall;
    auto timed_out = [] { return fail(ConnectError{ConnectError::TimedOut, {}}); };

    tcp::resolver resolver(ex);
    std::string name = bare_host(host);
    auto resolved = co_await within(resolver.async_resolve(name, std::to_string(port), kTuple),
                                    std::min(deadline, steady_clock::now() + per_attempt),
                                    [&resolver] { resolver.cancel(); });
    if (!resolved) co_return timed_out();
    auto [rec, results] = *resolved;
    if (rec) co_return fail(ConnectError{ConnectError::Failed, rec.message()});
    if (results.empty()) co_return fail(ConnectError{ConnectError::NoAddress, {}});

    std::string last_error;
    for (const auto& entry : results) {
        tcp::socket socket(ex);
        boost::system::error_code ec;
        socket.open(entry.endpoint().protocol(), ec);
        if (ec) {
            last_error = ec.message();
            continue;
        }
        auto attempt_deadline = std::min(deadline, steady_clock::now() + per_attempt);
        auto attempt = co_await within(socket.async_connect(entry.endpoint(), kTuple), attempt_deadline, [&socket] {
            boost::system::error_code ignored;
            socket.cancel(ignored);
        });
        if (!attempt) {
            if (steady_clock::now() >= deadline) co_return timed_out();
            last_error = "connection timed out";
            continue;
        }
        auto [cec] = *attempt;
        if (cec) {
            last_error = cec.message();
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);  // a failure only costs latency
        co_return MailStream(std::make_unique<MailStream::Impl>(std::move(socket), host));
    }
    if (last_error == "connection timed out") co_return timed_out();
    co_return fail(ConnectError{ConnectError::Failed, last_error});
}

awaitable<Result<MailStream>> tcp_connect(const std::string& host, std::uint16_t port, const Limits& limits) {
    auto r = co_await tcp_connect_each(host, port, limits.connect, limits.connect);
    if (r) co_return std::move(*r);
    const ConnectError& e = r.error();
    switch (e.kind) {
        case ConnectError::TimedOut:
            co_return fail(network_error(fmt::format("connection to {}:{} timed out", host, port)));
        case ConnectError::NoAddress:
            co_return fail(network_error(fmt::format("cannot connect to {}:{}: could not resolve to any address", host, port)));
        case ConnectError::Failed:
            break;
    }
    co_return fail(network_error(fmt::format("cannot connect to {}:{}: {}", host, port, e.detail)));
}

awaitable<Result<MailStream>> tls_handshake(MailStream plain, const Limits& limits) {
    if (plain.is_tls()) co_return fail(tls_error("the connection already uses TLS"));
    // The stream is consumed: after a failure it is closed when `plain` goes.
    auto r = co_await handshake(*plain.impl_, limits, HandshakeUse::Implicit);
    if (!r) co_return fail(std::move(r).error());
    co_return std::move(plain);
}

awaitable<Result<MailStream>> connect_endpoint(const Endpoint& endpoint, const Limits& limits) {
    if (auto policy = check_plaintext_host(endpoint); !policy) co_return fail(std::move(policy).error());
    auto stream = co_await tcp_connect(endpoint.host, endpoint.port, limits);
    if (!stream) co_return stream;
    switch (endpoint.security) {
        case Security::Tls:
            co_return co_await tls_handshake(std::move(*stream), limits);
        case Security::Plain: {
            auto peer = stream->peer_address();
            if (!peer)
                co_return fail(network_error(fmt::format("cannot connect to {}:{}: the connection was lost",
                                                         endpoint.host, endpoint.port)));
            // Checked before a single byte is sent or read.
            if (auto r = check_plaintext_peer(endpoint, *peer); !r) co_return fail(std::move(r).error());
            co_return stream;
        }
        case Security::StartTls:
            co_return stream;
    }
    co_return stream;
}

}  // namespace pevo_core::net
