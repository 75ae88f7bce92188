/*
 * Speaks the client side of ManageSieve: opens a session, upgrades it with STARTTLS unless the
 * endpoint is plain, logs in with PLAIN and exchanges commands for parsed responses. Bytes go from
 * the stream through `Source` into the session's `SieveReader`, `read_token` cuts them into
 * tokens, and `read_response` gathers token lines until OK, NO or BYE ends the response. Deadlines
 * are points in time, so one budget covers all the reads of a response; a timeout is flagged
 * beside the error so that the caller can word it. Commands must run one at a time, because
 * answers are matched to them by order alone.
 */
#include "core/sieve/client.h"

#include "core/ascii.h"
#include "core/base64.h"
#include "core/unicode.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <cstdlib>
#include <limits>

namespace pevo_core::sieve {

using boost::asio::awaitable;
using std::chrono::steady_clock;

namespace {

// A read that ran into the current deadline; the caller words the failure.
struct TimedOut {};

// The byte source of the response reader: the session's stream, or (tests)
// nothing beyond what the reader already holds.
class Source {
public:
    // With a null `s`, fill() fails at once with the closed-connection error, which
    // parse_sieve_response takes to mean that the response is not complete yet.
    explicit Source(SieveSession* s, SieveReader& r) : s_(s), r_(r) {}

    steady_clock::time_point deadline = steady_clock::time_point::max();
    // Handed to the stream's read. sieve_connect asks for it only in the wait after the TLS
    // handshake, where a timeout may be followed by more work on the same stream.
    bool keep_on_timeout = false;
    // Set together with the error, so that callers can tell a timeout from other network failures
    // without comparing texts.
    bool timed_out = false;

    // Makes at least one unread byte available.
    awaitable<Result<void>> fill() {
        if (!s_) co_return fail(network_error("the server closed the connection"));
        char chunk[kReadChunk];
        auto now = steady_clock::now();
        if (now >= deadline) {
            timed_out = true;
            co_return fail(network_error("timed out"));
        }
        // The cast rounds down, so 0.4 ms left would become a limit of 0; the added millisecond
        // keeps the limit above zero.
        auto limit = std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
        auto r = co_await s_->stream.read_some(std::span<char>(chunk, sizeof chunk), limit, keep_on_timeout);
        switch (r.status) {
            case net::IoStatus::Ok:
                break;
            case net::IoStatus::TimedOut:
                timed_out = true;
                co_return fail(network_error("timed out"));
            case net::IoStatus::Closed:
                co_return fail(network_error("the server closed the connection"));
            case net::IoStatus::Failed:
                co_return fail(network_error(fmt::format("read failed: {}", r.error)));
        }
        // append() enforces the response size cap, so a fill can fail with a protocol error even
        // though the read itself went well.
        co_return r_.append(std::string_view(chunk, r.bytes));
    }

    SieveReader& reader() { return r_; }

private:
    // Borrowed, like the reader: both must outlive the `Source`.
    SieveSession* s_;
    SieveReader& r_;
};

// The delimiter is not part of the atom and stays unread, so `OK(` yields the atom `OK` and then
// an Open token.
bool ends_atom(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '(' || c == ')';
}

// Leaves the enclosing coroutine with the error of a failed Result and drops the value of a good
// one. `expr` is evaluated once, so it may contain a co_await.
#define SIEVE_TRY(expr)                                             \
    do {                                                            \
        auto sieve_try_r = (expr);                                  \
        if (!sieve_try_r) co_return fail(std::move(sieve_try_r).error()); \
    } while (0)

// Waits for one more unread byte.
awaitable<Result<void>> need(Source& src) {
    while (src.reader().unread() == 0) SIEVE_TRY(co_await src.fill());
    co_return ok();
}

// The same, without a coroutine call while bytes are buffered: the reader
// takes most bytes one at a time, and a frame per byte made reading a 16 MiB
// answer several times slower.
#define SIEVE_NEED(src)                                          \
    do {                                                         \
        if ((src).reader().unread() == 0) SIEVE_TRY(co_await need(src)); \
    } while (0)

// Consumes bytes as it goes and does not put them back on failure; a caller that wants to retry
// must save the position itself. The buffer is indexed afresh after each SIEVE_NEED, because a
// fill may erase the consumed bytes and move the rest.
awaitable<Result<SieveToken>> read_token(Source& src) {
    SieveReader& r = src.reader();
    for (;;) {
        SIEVE_NEED(src);
        char c = r.buffer()[r.position()];
        if (c != ' ' && c != '\t') break;
        ++r.position();
    }
    char c = r.buffer()[r.position()++];
    if (c == '\n') co_return SieveToken{SieveToken::EndOfLine, {}};
    if (c == '\r') {
        SIEVE_NEED(src);
        // A lone CR ends the line too; the byte after it is taken only when it is LF, otherwise it
        // starts the next token.
        if (r.buffer()[r.position()] == '\n') ++r.position();
        co_return SieveToken{SieveToken::EndOfLine, {}};
    }
    if (c == '(') co_return SieveToken{SieveToken::Open, {}};
    if (c == ')') co_return SieveToken{SieveToken::Close, {}};
    if (c == '"') {
        std::string bytes;
        for (;;) {
            SIEVE_NEED(src);
            char b = r.buffer()[r.position()++];
            if (b == '"') break;
            // The byte after a backslash is taken as it is, so `\"` adds a quote without ending
            // the string and `\\` adds one backslash.
            if (b == '\\') {
                SIEVE_NEED(src);
                b = r.buffer()[r.position()++];
            }
            // Tested before the byte is added, so a string of exactly kMaxStringBytes still
            // passes. The raw bytes count, not the text after the UTF-8 repair.
            if (bytes.size() >= kMaxStringBytes) co_return fail(protocol_error("the server sent an oversized string"));
            bytes.push_back(b);
        }
        co_return SieveToken{SieveToken::String, unicode::to_valid_utf8(bytes)};
    }
    // A literal gives its length in bytes first: `{5}` or `{5+}`, a line end, then 5 bytes taken
    // without any escaping. They may hold quotes and line breaks.
    if (c == '{') {
        std::uint64_t count = 0;
        bool digit = false, overflow = false;
        for (;;) {
            SIEVE_NEED(src);
            char b = r.buffer()[r.position()++];
            if (b == '}') break;
            if (b == '+') continue;
            if (b < '0' || b > '9') co_return fail(protocol_error("malformed literal from the server"));
            digit = true;
            auto d = static_cast<std::uint64_t>(b - '0');
            // Tests before multiplying, so `count` never wraps: 1844674407370955161 followed by 5
            // just fits in 64 bits, followed by 6 it sets `overflow`. The remaining digits are
            // still read, so a malformed header is reported as such first.
            if (count > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
                overflow = true;
            else
                count = count * 10 + d;
        }
        if (!digit) co_return fail(protocol_error("malformed literal from the server"));
        SIEVE_NEED(src);
        char e = r.buffer()[r.position()++];
        // The CR is optional; the LF is not.
        if (e == '\r') {
            SIEVE_NEED(src);
            e = r.buffer()[r.position()++];
        }
        if (e != '\n') co_return fail(protocol_error("malformed literal from the server"));
        // Must come before the loop below, which would otherwise buffer as much as the server
        // announced.
        if (overflow || count > kMaxStringBytes) co_return fail(protocol_error("the server sent an oversized literal"));
        while (r.unread() < count) SIEVE_TRY(co_await src.fill());
        // Taken only after the last fill, since an append can move the buffer; the text is copied
        // out before the position moves on.
        std::string_view bytes(r.buffer().data() + r.position(), count);
        std::string text = unicode::to_valid_utf8(bytes);
        r.position() += count;
        co_return SieveToken{SieveToken::String, std::move(text)};
    }
    // Any other byte starts an atom. It ends only when a delimiter is seen, so `OK` at the very
    // end of the buffer still waits for one more byte.
    std::string atom(1, c);
    for (;;) {
        SIEVE_NEED(src);
        char b = r.buffer()[r.position()];
        if (ends_atom(b)) break;
        if (atom.size() >= kMaxAtomBytes) co_return fail(protocol_error("the server sent an oversized word"));
        atom.push_back(b);
        ++r.position();
    }
    co_return SieveToken{SieveToken::Atom, unicode::to_valid_utf8(atom)};
}

// The rest of a line after its first token, end of line excluded.
awaitable<Result<std::vector<SieveToken>>> read_rest_of_line(Source& src, SieveToken first) {
    // The token the caller already read goes back to index 0, so the result is the whole line.
    std::vector<SieveToken> line;
    line.push_back(std::move(first));
    for (;;) {
        auto t = co_await read_token(src);
        if (!t) co_return fail(std::move(t).error());
        if (t->kind == SieveToken::EndOfLine) co_return line;
        // `first` is not counted, so a line may hold up to kMaxLineTokens + 1 tokens.
        if (line.size() > kMaxLineTokens) co_return fail(protocol_error("the server sent an oversized line"));
        line.push_back(std::move(*t));
    }
}

// Collects data lines until a completion line and skips blank lines. Bytes after the completion
// line stay in the reader for the next response.
awaitable<Result<SieveResponse>> read_response(Source& src) {
    // What is already buffered counts towards this response, and append() adds the rest: 120 bytes
    // waiting and 4000 read later are checked against the cap as 4120.
    src.reader().response_bytes = src.reader().unread();
    SieveResponse resp;
    for (;;) {
        auto first = co_await read_token(src);
        if (!first) co_return fail(std::move(first).error());
        if (first->kind == SieveToken::EndOfLine) continue;
        // Only a bare word completes a response. A quoted "OK" is data, for instance a script of
        // that name in a listing.
        bool completion = first->kind == SieveToken::Atom &&
                          (ascii::iequals(first->text, "OK") || ascii::iequals(first->text, "NO") ||
                           ascii::iequals(first->text, "BYE"));
        // Copied here because the next line moves `first` away.
        std::string status = first->text;
        auto line = co_await read_rest_of_line(src, std::move(*first));
        if (!line) co_return fail(std::move(line).error());
        if (!completion) {
            if (resp.lines.size() >= kMaxDataLines) co_return fail(protocol_error("the server sent too many lines"));
            resp.lines.push_back(std::move(*line));
            continue;
        }
        resp.completion = ascii::iequals(status, "OK")   ? SieveCompletion::Ok
                          : ascii::iequals(status, "NO") ? SieveCompletion::No
                                                         : SieveCompletion::Bye;
        const auto& t = *line;
        // Index 0 is the status word. `NO (QUOTA/MAXSCRIPTS) "Too many"` gives the code
        // QUOTA/MAXSCRIPTS and the text `Too many`.
        std::size_t i = 1;
        bool has_text = true;
        if (i < t.size() && t[i].kind == SieveToken::Open) {
            ++i;
            bool closed = false;
            for (; i < t.size(); ++i) {
                if (t[i].kind == SieveToken::Close) {
                    closed = true;
                    ++i;
                    break;
                }
                // Only the first word in the parentheses becomes the code: `(TAG "ovelta-sync")`
                // gives TAG, which resync waits for.
                if (!resp.code && (t[i].kind == SieveToken::String || t[i].kind == SieveToken::Atom))
                    resp.code = ascii::upper(t[i].text);
            }
            has_text = closed;
        }
        if (has_text) {
            for (; i < t.size(); ++i) {
                if (t[i].kind != SieveToken::String && t[i].kind != SieveToken::Atom) continue;
                if (!resp.text.empty()) resp.text += ' ';
                resp.text += t[i].text;
            }
        }
        co_return resp;
    }
}

// Splits at Unicode white space, drops empty words and folds ASCII case, so that later checks can
// compare exactly: ` fileinto  Include ` in lower case gives `fileinto` and `include`.
std::vector<std::string> split_words(std::string_view value, bool upper) {
    std::vector<std::string> out;
    std::string word;
    std::size_t pos = 0;
    auto flush = [&] {
        if (!word.empty()) out.push_back(upper ? ascii::upper(word) : ascii::lower(word));
        word.clear();
    };
    while (pos < value.size()) {
        std::size_t start = pos;
        char32_t c = unicode::next_scalar(value, pos);
        if (unicode::is_white_space(c))
            flush();
        else
            word.append(value.substr(start, pos - start));
    }
    flush();
    return out;
}

// Rounds down to whole seconds: 1500 ms is shown as 1.
int limit_seconds(milliseconds m) { return static_cast<int>(m.count() / 1000); }

CoreError timeout_error(const SieveSession& s, milliseconds limit) {
    return network_error(fmt::format("{} did not answer within {} s", s.host, limit_seconds(limit)));
}

// A read or write under the session's current deadline.
awaitable<Result<SieveResponse>> read_until(SieveSession& s, steady_clock::time_point deadline, bool keep,
                                            bool& timed_out) {
    Source src(&s, s.reader);
    src.deadline = deadline;
    src.keep_on_timeout = keep;
    auto r = co_await read_response(src);
    timed_out = src.timed_out;
    co_return r;
}

// Sets `timed_out` only to true and never clears it, so the caller must start it at false. A
// deadline already past fails without writing a byte.
awaitable<Result<void>> write_until(SieveSession& s, std::string_view bytes, steady_clock::time_point deadline,
                                    bool& timed_out) {
    auto now = steady_clock::now();
    if (now >= deadline) {
        timed_out = true;
        co_return fail(network_error("timed out"));
    }
    auto limit = std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
    // write_all completes only once every byte (every TLS record) is on the wire.
    auto w = co_await s.stream.write_all(bytes, limit);
    if (w.status == net::IoStatus::TimedOut) {
        timed_out = true;
        co_return fail(network_error("timed out"));
    }
    if (!w.ok()) co_return fail(network_error(fmt::format("write failed: {}", w.error)));
    co_return ok();
}

// Turns a NO or BYE into an error whose kind callers can act on. start_tls relies on a plain NO
// becoming a protocol error.
CoreError refusal(const SieveSession& s, const SieveResponse& r) {
    if (r.completion == SieveCompletion::Bye)
        return network_error(fmt::format("{}: {}", s.host, server_text(r.text, "the server ended the session")));
    std::string text = server_text(r.text, "the server refused the command");
    if (r.code == "ENCRYPT-NEEDED") return tls_error(std::move(text));
    if (r.code == "NONEXISTENT") return not_found_error(std::move(text));
    return protocol_error(std::move(text));
}

// Gets back in step with a server whose next answer is uncertain. The tagged NOOP marks the end:
// responses before the one with code TAG are consumed, and the last capability list among them
// wins. If a late unasked list arrives before the answer to CAPABILITY, the first is replaced by
// the second, and nothing is left to be mistaken for a later command's answer. One deadline covers
// the write and all the reads.
awaitable<Result<void>> resync(SieveSession& s) {
    auto deadline = steady_clock::now() + s.limits.resync;
    bool timed_out = false;
    auto w = co_await write_until(s, "CAPABILITY\r\nNOOP \"ovelta-sync\"\r\n", deadline, timed_out);
    if (timed_out) co_return fail(timeout_error(s, s.limits.resync));
    if (!w) co_return fail(std::move(w).error());
    std::optional<SieveCapabilities> kept;
    for (;;) {
        auto r = co_await read_until(s, deadline, false, timed_out);
        if (timed_out) co_return fail(timeout_error(s, s.limits.resync));
        if (!r) co_return fail(std::move(r).error());
        if (r->completion == SieveCompletion::No) co_return fail(refusal(s, *r));
        if (r->completion == SieveCompletion::Bye)
            co_return fail(network_error(fmt::format("server closed the session: {}", server_text(r->text, "BYE"))));
        if (r->code == "TAG") {
            if (!kept) co_return fail(protocol_error("the server did not send its capabilities"));
            s.capabilities = std::move(*kept);
            co_return ok();
        }
        // A response without data lines must not replace a list already received.
        if (!r->lines.empty()) kept = parse_sieve_capabilities(r->lines);
    }
}

awaitable<Result<void>> read_greeting(SieveSession& s) {
    bool timed_out = false;
    auto r = co_await read_until(s, steady_clock::now() + s.limits.greeting, false, timed_out);
    // A port that expects TLS from the first byte stays silent while it waits for the client's
    // handshake, which shows up here as a timeout.
    if (timed_out) co_return fail(network_error(fmt::format("no greeting from {} (does the port expect TLS?)", s.host)));
    if (!r) co_return fail(std::move(r).error());
    switch (r->completion) {
        case SieveCompletion::Ok:
            s.capabilities = parse_sieve_capabilities(r->lines);
            co_return ok();
        case SieveCompletion::No:
            co_return fail(protocol_error(fmt::format("unexpected greeting: {}", server_text(r->text, "NO"))));
        case SieveCompletion::Bye:
            co_return fail(network_error(fmt::format("server refused the connection: {}", server_text(r->text, "BYE"))));
    }
    co_return ok();
}

// Takes the clear-text session by value and uses it up; on failure there is no session to go back
// to.
awaitable<Result<SieveSession>> start_tls(SieveSession plain, const SieveLimits& limits) {
    auto step = co_await sieve_run_command(plain, "STARTTLS\r\n");
    if (!step) {
        CoreError e = std::move(step).error();
        // A NO arrives as a protocol error from refusal(); it is reworded as a TLS error, while
        // network failures pass through unchanged.
        if (e.kind() == ErrorKind::Protocol) co_return fail(tls_error(fmt::format("the server refused STARTTLS: {}", e.text())));
        co_return fail(std::move(e));
    }
    // Checks both the reader and the stream's own buffer. Anything sent in the clear after the OK
    // ends the attempt here, since past the handshake it could no longer be told from protected
    // data.
    if (plain.reader.unread() > 0 || plain.stream.waiting_bytes() > 0)
        co_return fail(tls_error("unexpected data from the server before the TLS handshake"));
    net::Limits nl;
    nl.handshake = limits.handshake;
    auto t = co_await plain.stream.start_tls(nl);
    if (!t) co_return fail(std::move(t).error());
    // A fresh session over the TLS stream: nothing read in the clear survives.
    SieveSession tls(std::move(plain.stream), plain.host, limits);
    co_return std::move(tls);
}

}  // namespace

// Drops the consumed bytes first, so positions and views taken before an append are no longer
// valid. When the cap is exceeded, the new bytes are counted but not stored.
Result<void> SieveReader::append(std::string_view bytes) {
    if (pos_ > 0) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    received_bytes += bytes.size();
    response_bytes += bytes.size();
    if (response_bytes > kMaxResponseBytes) return fail(protocol_error("the server sent an oversized response"));
    buffer_.append(bytes);
    return ok();
}

// ---- connection -------------------------------------------------------------

std::uint16_t sieve_port_from(std::optional<std::string_view> value) {
    // The registered ManageSieve port. It stands in for every unusable value, so a bad setting
    // does not cause an error.
    constexpr std::uint16_t kDefault = 4190;
    if (!value || !unicode::is_valid_utf8(*value)) return kDefault;
    std::string_view v = unicode::trim_white_space(*value);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    // At most five digits keep `n` at 99999 or less, so it cannot overflow. The sign is removed
    // before this, so `+4190` is accepted, while `004190` falls back to the default.
    if (v.empty() || v.size() > 5) return kDefault;
    unsigned n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return kDefault;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n == 0 || n > 65535) return kDefault;
    return static_cast<std::uint16_t>(n);
}

// Uses the IMAP host. Whatever the IMAP security is, unless it is Plain, becomes STARTTLS, because
// the session starts in the clear and is upgraded in place.
Endpoint sieve_endpoint(const Endpoint& imap) {
    const char* env = std::getenv("PEVO_SIEVE_PORT");
    std::optional<std::string_view> value;
    if (env) value = std::string_view(env);
    return Endpoint{imap.host, sieve_port_from(value),
                    imap.security == Security::Plain ? Security::Plain : Security::StartTls};
}

// Expects lines such as `"SIEVE" "fileinto include"`: a quoted name and perhaps a quoted value.
// Unknown names and other lines are passed over, and a repeated SIEVE or SASL line replaces the
// earlier one.
SieveCapabilities parse_sieve_capabilities(const std::vector<std::vector<SieveToken>>& lines) {
    SieveCapabilities caps;
    for (const auto& line : lines) {
        if (line.empty() || line[0].kind != SieveToken::String) continue;
        std::string name = ascii::upper(line[0].text);
        std::string_view value;
        if (line.size() > 1 && line[1].kind == SieveToken::String) value = line[1].text;
        if (name == "STARTTLS")
            caps.starttls = true;
        else if (name == "SIEVE")
            caps.sieve = split_words(value, false);
        else if (name == "SASL")
            caps.sasl = split_words(value, true);
    }
    return caps;
}

// An exact comparison is enough because parse_sieve_capabilities stores the extensions in lower
// case.
bool has_include_extension(const std::vector<std::string>& sieve) {
    for (const auto& e : sieve)
        if (e == "include") return true;
    return false;
}

// The order matters: host check, connection, greeting, TLS, fresh capabilities, and only then the
// password.
awaitable<Result<SieveSession>> sieve_connect(const Endpoint& endpoint, const std::string& login,
                                              const std::string& password, const SieveLimits& limits) {
    if (auto policy = net::check_plaintext_host(endpoint); !policy) co_return fail(std::move(policy).error());
    net::Limits nl;
    nl.connect = limits.connect;
    auto tcp = co_await net::tcp_connect(endpoint.host, endpoint.port, nl);
    if (!tcp) co_return fail(std::move(tcp).error());
    if (endpoint.security == Security::Plain) {
        // A host name can resolve to any address, so the address actually reached is checked as
        // well, before anything is read or sent.
        auto peer = tcp->peer_address();
        if (!peer) co_return fail(network_error("the server closed the connection"));
        if (auto r = net::check_plaintext_peer(endpoint, *peer); !r) co_return fail(std::move(r).error());
    }
    SieveSession s(std::move(*tcp), endpoint.host, limits);
    SIEVE_TRY(co_await read_greeting(s));

    if (endpoint.security != Security::Plain) {
        if (!s.capabilities.starttls)
            co_return fail(tls_connect_error(fmt::format(
                "{} does not offer STARTTLS; the password is not sent over an unencrypted connection", s.host)));
        auto tls = co_await start_tls(std::move(s), limits);
        if (!tls) co_return fail(std::move(tls).error());
        s = std::move(*tls);

        // A server should send its capabilities unasked after the handshake, but not every one
        // does. The wait is therefore short of being fatal: `keep` is true, and complete silence
        // leads to resync, which asks for them.
        auto before = s.reader.received_bytes;
        bool timed_out = false;
        auto r = co_await read_until(s, steady_clock::now() + limits.capabilities, true, timed_out);
        if (timed_out) {
            // Unread bytes alone do not show a broken-off list. If the server sends `"SIEVE"
            // "fileinto"` with its line end and stalls, all 20 bytes are already consumed, and
            // only the grown received_bytes reveals them.
            if (s.reader.received_bytes != before || s.reader.unread() > 0)
                co_return fail(network_error(fmt::format("{} stopped in the middle of its capability list", s.host)));
            SIEVE_TRY(co_await resync(s));
        } else {
            if (!r) co_return fail(std::move(r).error());
            if (r->completion != SieveCompletion::Ok)
                co_return fail(protocol_error(
                    fmt::format("unexpected reply after STARTTLS: {}", server_text(r->text, "NO"))));
            s.capabilities = parse_sieve_capabilities(r->lines);
        }
    }

    bool plain_offered = false;
    for (const auto& m : s.capabilities.sasl) plain_offered = plain_offered || m == "PLAIN";
    // A server that lists no SASL mechanisms is not turned away; the login is tried and its answer
    // decides.
    if (!s.capabilities.sasl.empty() && !plain_offered)
        co_return fail(protocol_error("the server does not offer PLAIN authentication"));
    // NUL separates the fields of the PLAIN message, so one inside the login or password would
    // shift the boundaries.
    if (login.find('\0') != std::string::npos || password.find('\0') != std::string::npos)
        co_return fail(auth_error("the email address or password contains an invalid character"));

    // Empty authorization identity, NUL, login, NUL, password: login `a` with password `b` encodes
    // to `AGEAYg==`. Base64 contains no quote or backslash, so the result needs no escaping in the
    // command.
    std::string initial;
    initial.push_back('\0');
    initial += login;
    initial.push_back('\0');
    initial += password;
    std::string command = "AUTHENTICATE \"PLAIN\" \"" + base64::encode(initial) + "\"\r\n";
    // Uses sieve_exchange rather than sieve_run_command, which would turn a refused login into a
    // protocol error instead of an authentication error.
    auto r = co_await sieve_exchange(s, command);
    if (!r) co_return fail(std::move(r).error());
    switch (r->completion) {
        case SieveCompletion::Ok:
            // A server may name its extensions only after login, so an empty list is asked for
            // again.
            if (s.capabilities.sieve.empty()) SIEVE_TRY(co_await resync(s));
            co_return std::move(s);
        case SieveCompletion::No:
            if (r->code == "ENCRYPT-NEEDED")
                co_return fail(tls_error(server_text(r->text, "the server requires an encrypted connection")));
            co_return fail(auth_error(server_text(r->text, "authentication failed")));
        case SieveCompletion::Bye:
            co_return fail(network_error(
                fmt::format("{}: {}", s.host, server_text(r->text, "the server ended the session"))));
    }
    co_return std::move(s);
}

// ---- wire layer ---------------------------------------------------------------

std::string server_text(std::string_view text, std::string_view fallback) {
    if (text.empty()) return std::string(fallback);
    // Counts characters, not bytes, so the cut cannot split a UTF-8 sequence. 500 characters pass
    // unchanged; 501 become the first 499 and an ellipsis, 500 again.
    if (unicode::char_count(text) <= 500) return std::string(text);
    std::string out(unicode::take_chars(text, 499));
    out += "\xE2\x80\xA6";
    return out;
}

Result<std::string> quote_script_name(std::string_view name) {
    if (unicode::trim_white_space(name).empty()) return fail(parse_error("the script name is empty"));
    // The explicit length 3 keeps the NUL in the set; without it the view would end before the
    // NUL.
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return fail(parse_error("script names must not contain line breaks"));
    std::string out = "\"";
    for (char c : name) {
        // The counterpart of the unescaping in read_token: `a"b` becomes `"a\"b"`. White space
        // around the name is kept, as trimming serves only the empty test.
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The prefix `PUTSCRIPT "x"` and the script `keep;` give `PUTSCRIPT "x" {5+}`, a line end, the 5
// bytes and a closing line end. The `+` means that the client does not wait for a go-ahead, so the
// whole command can go out in one write.
Result<std::string> script_literal_command(std::string_view prefix, std::string_view script) {
    if (script.size() > kMaxScriptBytes) return fail(parse_error("the script is too large"));
    std::string out;
    out.reserve(prefix.size() + script.size() + 24);
    out += prefix;
    out += fmt::format(" {{{}+}}\r\n", script.size());
    out += script;
    out += "\r\n";
    return out;
}

// `"work" ACTIVE` gives the name `work` with `active` set. The flag must be a bare word; a quoted
// "ACTIVE" does not count.
std::optional<SieveScriptEntry> script_entry_from_line(const std::vector<SieveToken>& line) {
    if (line.empty() || line[0].kind != SieveToken::String) return std::nullopt;
    SieveScriptEntry e{line[0].text, false};
    for (std::size_t i = 1; i < line.size(); ++i)
        if (line[i].kind == SieveToken::Atom && ascii::iequals(line[i].text, "ACTIVE")) e.active = true;
    return e;
}

// An empty optional means that the buffer holds only part of a response. The position is then
// restored, so the caller can append more bytes and parse again from the start. After a real error
// the position stays where parsing stopped.
Result<std::optional<SieveResponse>> parse_sieve_response(SieveReader& reader) {
    // Runs the response reader over the buffered bytes alone: a source that
    // has nothing more to give ends the attempt.
    Source src(nullptr, reader);
    std::optional<Result<SieveResponse>> out;
    // Stays valid through the attempt because a `Source` without a session never appends, so the
    // buffer does not shift.
    auto saved = reader.position();
    // Captures by reference, so the lambda and the locals above must live until run() returns.
    // With no session there is no I/O to wait for, and run() ends once the coroutine has.
    auto coro = [&]() -> awaitable<void> { out.emplace(co_await read_response(src)); };
    boost::asio::io_context io;
    boost::asio::co_spawn(io, coro(), boost::asio::detached);
    io.run();
    if (!out) return fail(protocol_error("internal: response reader did not finish"));
    if (!*out) {
        // Must match the text in Source::fill word for word; if only one of them changes, an
        // incomplete response is reported as an error.
        if (out->error().text() == "the server closed the connection") {
            reader.position() = saved;
            return std::optional<SieveResponse>{};
        }
        return fail(std::move(*out).error());
    }
    return std::optional<SieveResponse>(std::move(**out));
}

// Unlike sieve_exchange, this and sieve_read_response neither check nor set `unusable`, and each
// gets the full command limit of its own.
awaitable<Result<void>> sieve_write(SieveSession& s, std::string_view bytes) {
    bool timed_out = false;
    auto r = co_await write_until(s, bytes, steady_clock::now() + s.limits.command, timed_out);
    if (timed_out) co_return fail(timeout_error(s, s.limits.command));
    co_return r;
}

awaitable<Result<SieveResponse>> sieve_read_response(SieveSession& s) {
    bool timed_out = false;
    auto r = co_await read_until(s, steady_clock::now() + s.limits.command, false, timed_out);
    if (timed_out) co_return fail(timeout_error(s, s.limits.command));
    co_return r;
}

// One deadline covers the write and the answer. NO and BYE come back as responses, not errors; a
// NO leaves the session usable, a BYE does not.
awaitable<Result<SieveResponse>> sieve_exchange(SieveSession& s, std::string_view command) {
    if (s.unusable) co_return fail(network_error(fmt::format("the connection to {} is no longer usable", s.host)));
    auto deadline = steady_clock::now() + s.limits.command;
    bool timed_out = false;
    auto w = co_await write_until(s, command, deadline, timed_out);
    if (!w) {
        // Part of the command may already have been sent, so another one cannot safely follow it.
        s.unusable = true;
        if (timed_out) co_return fail(timeout_error(s, s.limits.command));
        co_return fail(std::move(w).error());
    }
    auto r = co_await read_until(s, deadline, false, timed_out);
    if (!r) {
        // The rest of the answer may still arrive and would be read as the answer to the next
        // command.
        s.unusable = true;
        if (timed_out) co_return fail(timeout_error(s, s.limits.command));
        co_return r;
    }
    if (r->completion == SieveCompletion::Bye) s.unusable = true;
    co_return r;
}

// Returns a response only for OK, so callers can use its lines without looking at the completion;
// NO and BYE go through refusal().
awaitable<Result<SieveResponse>> sieve_run_command(SieveSession& s, std::string_view command) {
    auto r = co_await sieve_exchange(s, command);
    if (!r) co_return r;
    if (r->completion != SieveCompletion::Ok) co_return fail(refusal(s, *r));
    co_return r;
}

}  // namespace pevo_core::sieve
