#include "tests/support/fake_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <variant>

namespace ostrel_test {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::awaitable;
using asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Send { std::string bytes; };
struct ExpectLine { std::string text; bool prefix; bool any; };
struct ReadBytes { std::size_t n; };
struct ReadUntil { std::string line; };
struct ExpectLiteral { std::string prefix; };
struct StartTls { std::string cert, key; };
struct Stall { std::chrono::milliseconds d; };
struct Hold {};
struct Claim {};
struct Close {};
struct Flood { std::string line; std::size_t at_most; };
struct Drip { std::string line; std::chrono::milliseconds every; std::size_t at_most; };
using Step =
    std::variant<Send, ExpectLine, ReadBytes, ReadUntil, ExpectLiteral, StartTls, Stall, Hold, Claim, Close, Flood, Drip>;
using Script = std::vector<Step>;

// n from a line that ends in "{n}" or "{n+}" right after `prefix` and a space.
std::optional<std::size_t> literal_size(const std::string& line, const std::string& prefix) {
    std::string head = prefix + " {";
    if (line.rfind(head, 0) != 0 || line.back() != '}') return std::nullopt;
    std::string digits = line.substr(head.size(), line.size() - head.size() - 1);
    if (!digits.empty() && digits.back() == '+') digits.pop_back();
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<std::size_t>(std::stoul(digits));
}

bool has_claim(const Script& script) {
    for (const Step& s : script)
        if (std::holds_alternative<Claim>(s)) return true;
    return false;
}

}  // namespace

struct FakeServer::Impl {
    struct Conn;

    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    // One script per connection, in the order the connections are accepted.
    std::vector<Script> scripts{Script{}};
    // Woken by release(); hold steps wait on it.
    asio::steady_timer release_timer{io, asio::steady_timer::time_point::max()};

    mutable std::mutex mu;
    std::condition_variable cv;
    std::size_t ended = 0;  // scripts played through, failed, or left by their client
    bool finished = false;
    bool client = false;
    bool claimed = false;
    bool held = false;
    bool released = false;
    int others = 0;
    std::string received;
    std::vector<std::string> lines;
    std::vector<std::string> literals;
    std::optional<std::string> failure;

    // Declared after io: they go before it, as their sockets must.
    std::list<Conn> conns;

    void finish_one() {
        std::lock_guard lock(mu);
        if (++ended >= scripts.size()) finished = true;
        cv.notify_all();
    }

    awaitable<void> play_connection(Conn& c, const Script& script);
    awaitable<void> run();
};

// One accepted connection and the script it plays. Before its claim step a
// connection is on trial: what it sends is kept apart and a step that goes
// wrong only turns it away.
struct FakeServer::Impl::Conn {
    Impl& s;
    tcp::socket socket;
    bool trial;
    std::optional<ssl::context> tls_ctx;
    std::optional<ssl::stream<tcp::socket&>> tls;
    std::string buffer;  // received, not yet taken by a step
    std::string own_received;
    std::vector<std::string> own_lines, own_literals;
    bool went_wrong = false;

    Conn(Impl& server, tcp::socket sock, bool on_trial) : s(server), socket(std::move(sock)), trial(on_trial) {}

    void record(std::string_view bytes) {
        std::lock_guard lock(s.mu);
        (trial ? own_received : s.received).append(bytes);
    }
    void record_line(std::string line) {
        std::lock_guard lock(s.mu);
        (trial ? own_lines : s.lines).push_back(std::move(line));
    }
    void record_literal(std::string bytes) {
        std::lock_guard lock(s.mu);
        (trial ? own_literals : s.literals).push_back(std::move(bytes));
    }
    void set_failure(std::string why) {
        went_wrong = true;
        if (trial) return;
        std::lock_guard lock(s.mu);
        if (!s.failure) s.failure = std::move(why);
    }
    // The first connection here owns the script; what it did on trial joins the record.
    bool claim() {
        std::lock_guard lock(s.mu);
        if (s.claimed) return false;
        s.claimed = true;
        trial = false;
        s.received += own_received;
        s.lines.insert(s.lines.end(), own_lines.begin(), own_lines.end());
        s.literals.insert(s.literals.end(), own_literals.begin(), own_literals.end());
        return true;
    }

    // One read into `buffer`; false at end of stream or on an error.
    awaitable<bool> fill() {
        char chunk[16384];
        boost::system::error_code ec;
        std::size_t n = 0;
        if (tls)
            std::tie(ec, n) = co_await tls->async_read_some(asio::buffer(chunk), kTuple);
        else
            std::tie(ec, n) = co_await socket.async_read_some(asio::buffer(chunk), kTuple);
        if (n > 0) {
            buffer.append(chunk, n);
            record(std::string_view(chunk, n));
            co_return true;
        }
        co_return false;
    }

    awaitable<std::optional<std::string>> next_line() {
        for (;;) {
            auto pos = buffer.find("\r\n");
            if (pos != std::string::npos) {
                std::string line = buffer.substr(0, pos);
                buffer.erase(0, pos + 2);
                co_return line;
            }
            if (!co_await fill()) co_return std::nullopt;
        }
    }

    awaitable<bool> write(const std::string& bytes) {
        boost::system::error_code ec;
        if (tls)
            std::tie(ec, std::ignore) = co_await asio::async_write(*tls, asio::buffer(bytes), kTuple);
        else
            std::tie(ec, std::ignore) = co_await asio::async_write(socket, asio::buffer(bytes), kTuple);
        co_return !ec;
    }

    void close() {
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    awaitable<bool> play(const Step& step) {
        if (auto* sd = std::get_if<Send>(&step)) {
            if (co_await write(sd->bytes)) co_return true;
            set_failure("could not send " + sd->bytes);
            co_return false;
        }
        if (auto* e = std::get_if<ExpectLine>(&step)) {
            auto line = co_await next_line();
            if (!line) {
                set_failure("the client closed the connection; expected " + e->text);
                co_return false;
            }
            record_line(*line);
            bool ok = e->any || (e->prefix ? line->rfind(e->text, 0) == 0 : *line == e->text);
            if (!ok) set_failure("expected " + e->text + ", got " + *line);
            co_return ok;
        }
        if (auto* r = std::get_if<ReadBytes>(&step)) {
            while (buffer.size() < r->n)
                if (!co_await fill()) {
                    set_failure("the client closed the connection within " + std::to_string(r->n) + " bytes");
                    co_return false;
                }
            buffer.erase(0, r->n);
            co_return true;
        }
        if (auto* l = std::get_if<ExpectLiteral>(&step)) {
            auto line = co_await next_line();
            if (!line) {
                set_failure("the client closed the connection; expected " + l->prefix + " and a literal");
                co_return false;
            }
            record_line(*line);
            auto n = literal_size(*line, l->prefix);
            if (!n) {
                set_failure("expected " + l->prefix + " and a literal, got " + *line);
                co_return false;
            }
            while (buffer.size() < *n + 2)
                if (!co_await fill()) {
                    set_failure("the client closed the connection inside the literal of " + *line);
                    co_return false;
                }
            if (buffer.compare(*n, 2, "\r\n") != 0) {
                set_failure("no CRLF after the literal of " + *line);
                co_return false;
            }
            record_literal(buffer.substr(0, *n));
            buffer.erase(0, *n + 2);
            co_return true;
        }
        if (auto* u = std::get_if<ReadUntil>(&step)) {
            for (;;) {
                auto line = co_await next_line();
                if (!line) {
                    set_failure("the client closed the connection before " + u->line);
                    co_return false;
                }
                record_line(*line);
                if (*line == u->line) co_return true;
            }
        }
        if (auto* t = std::get_if<StartTls>(&step)) {
            tls_ctx.emplace(ssl::context::tls_server);
            boost::system::error_code ec;
            tls_ctx->use_certificate_chain_file(t->cert, ec);
            if (!ec) tls_ctx->use_private_key_file(t->key, ssl::context::pem, ec);
            if (ec) {
                set_failure("cannot load " + t->cert + ": " + ec.message());
                co_return false;
            }
            tls.emplace(socket, *tls_ctx);
            // Bytes already buffered belong to the plain phase; a client that
            // sent them broke the protocol, and the handshake shows it.
            auto [hec] = co_await tls->async_handshake(ssl::stream_base::server, kTuple);
            if (hec) {
                set_failure("TLS handshake failed: " + hec.message());
                co_return false;
            }
            co_return true;
        }
        if (auto* f = std::get_if<Flood>(&step)) {
            std::string chunk;
            while (chunk.size() < 65536) chunk += f->line;
            for (std::size_t sent = 0; sent < f->at_most; sent += chunk.size())
                if (!co_await write(chunk)) co_return false;  // the client went away: what a flood waits for
            set_failure("the client kept reading " + std::to_string(f->at_most) + " bytes of " + f->line);
            co_return false;
        }
        if (auto* d = std::get_if<Drip>(&step)) {
            for (std::size_t sent = 0; sent < d->at_most; ++sent) {
                asio::steady_timer timer(s.io, d->every);
                co_await timer.async_wait(kTuple);
                const std::string byte = d->line.substr(sent % d->line.size(), 1);
                if (!co_await write(byte)) co_return false;
            }
            set_failure("the client kept reading " + std::to_string(d->at_most) + " bytes of " + d->line +
                        " one at a time");
            co_return false;
        }
        if (auto* st = std::get_if<Stall>(&step)) {
            asio::steady_timer timer(s.io, st->d);
            co_await timer.async_wait(kTuple);
            co_return true;
        }
        if (std::holds_alternative<Hold>(step)) {
            {
                std::lock_guard lock(s.mu);
                s.held = true;
                s.cv.notify_all();
            }
            for (;;) {
                {
                    std::lock_guard lock(s.mu);
                    if (s.released) break;
                }
                co_await s.release_timer.async_wait(kTuple);
            }
            co_return true;
        }
        if (std::holds_alternative<Claim>(step)) {
            if (claim()) co_return true;
            went_wrong = true;  // the script is another connection's
            close();
            co_return false;
        }
        // Close
        close();
        co_return false;
    }
};

awaitable<void> FakeServer::Impl::play_connection(Conn& c, const Script& script) {
    bool open = true;
    for (const Step& step : script) {
        open = co_await c.play(step);
        if (!open) break;
    }
    if (c.trial) {
        // Turned away before its claim: another part of the client, not the script's end.
        {
            std::lock_guard lock(mu);
            ++others;
        }
        c.close();
        co_return;
    }
    finish_one();
    // Keep recording until the client goes away.
    if (open && c.socket.is_open())
        while (co_await c.fill()) {
        }
}

awaitable<void> FakeServer::Impl::run() {
    const bool claiming = scripts.size() == 1 && has_claim(scripts[0]);
    for (std::size_t next = 0; claiming || next < scripts.size(); ++next) {
        auto [ec, sock] = co_await acceptor.async_accept(kTuple);
        if (ec) {
            std::lock_guard lock(mu);
            if (!failure) failure = "accept failed: " + ec.message();
            finished = true;
            cv.notify_all();
            co_return;
        }
        {
            std::lock_guard lock(mu);
            client = true;
        }
        Conn& c = conns.emplace_back(*this, std::move(sock), claiming);
        const Script& script = scripts[claiming ? 0 : next];
        asio::co_spawn(io, play_connection(c, script), asio::detached);
    }
}

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {}

FakeServer::~FakeServer() {
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

FakeServer& FakeServer::send(std::string bytes) {
    impl_->scripts.back().emplace_back(Send{std::move(bytes)});
    return *this;
}
FakeServer& FakeServer::expect_line(std::string exact) {
    impl_->scripts.back().emplace_back(ExpectLine{std::move(exact), false, false});
    return *this;
}
FakeServer& FakeServer::expect_prefix(std::string prefix) {
    impl_->scripts.back().emplace_back(ExpectLine{std::move(prefix), true, false});
    return *this;
}
FakeServer& FakeServer::read_line() {
    impl_->scripts.back().emplace_back(ExpectLine{"any line", false, true});
    return *this;
}
FakeServer& FakeServer::read_bytes(std::size_t n) {
    impl_->scripts.back().emplace_back(ReadBytes{n});
    return *this;
}
FakeServer& FakeServer::read_until_line(std::string exact) {
    impl_->scripts.back().emplace_back(ReadUntil{std::move(exact)});
    return *this;
}
FakeServer& FakeServer::expect_literal(std::string prefix) {
    impl_->scripts.back().emplace_back(ExpectLiteral{std::move(prefix)});
    return *this;
}
FakeServer& FakeServer::start_tls(std::string cert_file, std::string key_file) {
    impl_->scripts.back().emplace_back(StartTls{std::move(cert_file), std::move(key_file)});
    return *this;
}
FakeServer& FakeServer::flood(std::string line, std::size_t at_most) {
    impl_->scripts.back().emplace_back(Flood{std::move(line), at_most});
    return *this;
}
FakeServer& FakeServer::drip(std::string line, std::chrono::milliseconds every, std::size_t at_most) {
    impl_->scripts.back().emplace_back(Drip{std::move(line), every, at_most});
    return *this;
}
FakeServer& FakeServer::stall(std::chrono::milliseconds duration) {
    impl_->scripts.back().emplace_back(Stall{duration});
    return *this;
}
FakeServer& FakeServer::hold() {
    impl_->scripts.back().emplace_back(Hold{});
    return *this;
}
FakeServer& FakeServer::claim() {
    impl_->scripts.back().emplace_back(Claim{});
    return *this;
}
FakeServer& FakeServer::close() {
    impl_->scripts.back().emplace_back(Close{});
    return *this;
}
FakeServer& FakeServer::next_connection() {
    impl_->scripts.emplace_back();
    return *this;
}

void FakeServer::start() { start(0); }

void FakeServer::start(std::uint16_t port) {
    Impl& s = *impl_;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    s.acceptor.open(ep.protocol());
    // Not handed to programs the test starts later (scripts/drive): they would
    // hold the port open after this server has gone.
    ::fcntl(s.acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
    s.acceptor.set_option(tcp::acceptor::reuse_address(true));
    s.acceptor.bind(ep);
    s.acceptor.listen();
    asio::co_spawn(s.io, s.run(), asio::detached);
    s.thread = std::thread([&s] { s.io.run(); });
}

std::uint16_t FakeServer::port() const { return impl_->acceptor.local_endpoint().port(); }

bool FakeServer::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->mu);
    return impl_->cv.wait_for(lock, limit, [this] { return impl_->finished; });
}

bool FakeServer::wait_held(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->mu);
    impl_->cv.wait_for(lock, limit, [this] { return impl_->held || impl_->finished; });
    return impl_->held;
}

void FakeServer::release() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->released = true;
    }
    asio::post(impl_->io, [s = impl_.get()] { s->release_timer.cancel(); });
}

std::string FakeServer::received() const {
    std::lock_guard lock(impl_->mu);
    return impl_->received;
}
std::vector<std::string> FakeServer::lines() const {
    std::lock_guard lock(impl_->mu);
    return impl_->lines;
}
std::vector<std::string> FakeServer::literals() const {
    std::lock_guard lock(impl_->mu);
    return impl_->literals;
}
std::optional<std::string> FakeServer::failure() const {
    std::lock_guard lock(impl_->mu);
    return impl_->failure;
}
bool FakeServer::connected() const {
    std::lock_guard lock(impl_->mu);
    return impl_->client;
}
int FakeServer::others() const {
    std::lock_guard lock(impl_->mu);
    return impl_->others;
}

}  // namespace ostrel_test
