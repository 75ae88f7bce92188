// The ManageSieve client (RFC 5804): one authenticated session per call,
// commands one at a time, every server answer read under fixed size limits
// and every command under one time limit. Nothing here writes to the log:
// commands, replies, addresses and passwords never reach it.
//
//   auto ep = sieve_endpoint(account.imap);
//   Result<SieveSession> s = co_await sieve_connect(ep, login, password);
//   auto list = co_await sieve_list_scripts(*s);
//   ...
//   co_await sieve_logout(std::move(*s));   // never fails
#pragma once

#include "core/endpoint.h"
#include "core/error.h"
#include "core/net.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pevo_core::sieve {

using std::chrono::milliseconds;

inline constexpr std::string_view kOwnScriptName = "ovelta";
inline constexpr std::string_view kBackupScriptName = "ovelta.bak";

// Reader limits: a hostile server must not make the client buffer without end.
inline constexpr std::uint64_t kMaxStringBytes = 4'194'304;
inline constexpr std::uint64_t kMaxScriptBytes = 4'194'304;
inline constexpr std::size_t kMaxAtomBytes = 1'024;
inline constexpr std::size_t kMaxLineTokens = 1'000;  // after the first
inline constexpr std::size_t kMaxDataLines = 1'000;
inline constexpr std::uint64_t kMaxResponseBytes = 16'777'216;
inline constexpr std::size_t kReadChunk = 8'192;

// Time limits; tests make a copy with shorter ones.
struct SieveLimits {
    milliseconds connect{10'000};
    milliseconds greeting{10'000};
    milliseconds handshake{10'000};
    milliseconds capabilities{5'000};  // after TLS, before the resync starts
    milliseconds resync{30'000};
    milliseconds command{30'000};
    // The TLS close after LOGOUT: a server that never answers it must not
    // hold the caller, so it is bounded like the IMAP side's.
    milliseconds close{2'000};
};

struct SieveCapabilities {
    std::vector<std::string> sieve;  // extension names, lower-cased
    std::vector<std::string> sasl;   // mechanism names, upper-cased
    bool starttls = false;
};

struct SieveToken {
    enum Kind : std::uint8_t { String, Atom, Open, Close, EndOfLine } kind = EndOfLine;
    std::string text;  // String and Atom only

    bool operator==(const SieveToken&) const = default;
};

enum class SieveCompletion : std::uint8_t { Ok, No, Bye };

struct SieveResponse {
    std::vector<std::vector<SieveToken>> lines;  // data lines, without their end of line
    SieveCompletion completion = SieveCompletion::Ok;
    std::optional<std::string> code;  // upper-cased
    std::string text;
};

struct SieveScriptEntry {
    std::string name;
    bool active = false;

    bool operator==(const SieveScriptEntry&) const = default;
};

// The response reader over a byte buffer. `fill` is asked for more bytes
// whenever the buffer runs dry; the reader never holds more than its limits.
class SieveReader {
public:
    std::string& buffer() { return buffer_; }
    std::size_t& position() { return pos_; }
    std::size_t unread() const { return buffer_.size() - pos_; }
    std::uint64_t response_bytes = 0;
    std::uint64_t received_bytes = 0;

    SieveReader() { buffer_.reserve(4096); }
    // Moves unread bytes to the front, then appends; fails when the response
    // being read grows past its limit.
    Result<void> append(std::string_view bytes);

private:
    std::string buffer_;
    std::size_t pos_ = 0;
};

struct SieveSession {
    SieveSession(net::MailStream s, std::string h, SieveLimits l = {})
        : stream(std::move(s)), host(std::move(h)), limits(l) {}
    SieveSession(SieveSession&&) noexcept = default;
    SieveSession& operator=(SieveSession&&) noexcept = default;

    net::MailStream stream;
    SieveReader reader;
    std::string host;
    SieveCapabilities capabilities;
    bool unusable = false;
    SieveLimits limits;
};

// ---- connection -------------------------------------------------------------

// The ManageSieve endpoint of an account: the IMAP host, the port of
// PEVO_SIEVE_PORT (read at every call) or 4190, STARTTLS unless IMAP is plain.
Endpoint sieve_endpoint(const Endpoint& imap);
// The port rule of PEVO_SIEVE_PORT, for a value as read (nothing: unset).
std::uint16_t sieve_port_from(std::optional<std::string_view> value);

SieveCapabilities parse_sieve_capabilities(const std::vector<std::vector<SieveToken>>& lines);
bool has_include_extension(const std::vector<std::string>& sieve);

boost::asio::awaitable<Result<SieveSession>> sieve_connect(const Endpoint& endpoint, const std::string& login,
                                                           const std::string& password,
                                                           const SieveLimits& limits = SieveLimits{});

// ---- wire layer ---------------------------------------------------------------

std::string server_text(std::string_view text, std::string_view fallback);
Result<std::string> quote_script_name(std::string_view name);
Result<std::string> script_literal_command(std::string_view prefix, std::string_view script);
std::optional<SieveScriptEntry> script_entry_from_line(const std::vector<SieveToken>& line);

// A whole response from the bytes already in the reader (tests): nothing
// when they end before the completion line.
Result<std::optional<SieveResponse>> parse_sieve_response(SieveReader& reader);

boost::asio::awaitable<Result<void>> sieve_write(SieveSession& s, std::string_view bytes);
boost::asio::awaitable<Result<SieveResponse>> sieve_read_response(SieveSession& s);
boost::asio::awaitable<Result<SieveResponse>> sieve_exchange(SieveSession& s, std::string_view command);
boost::asio::awaitable<Result<SieveResponse>> sieve_run_command(SieveSession& s, std::string_view command);

// ---- commands -----------------------------------------------------------------

boost::asio::awaitable<Result<std::vector<SieveScriptEntry>>> sieve_list_scripts(SieveSession& s);
boost::asio::awaitable<Result<std::string>> sieve_get_script(SieveSession& s, std::string name);
boost::asio::awaitable<Result<void>> sieve_put_script(SieveSession& s, std::string name, std::string script);
boost::asio::awaitable<Result<void>> sieve_check_script(SieveSession& s, std::string script);
boost::asio::awaitable<Result<void>> sieve_set_active(SieveSession& s, std::string name);
boost::asio::awaitable<Result<void>> sieve_delete_script(SieveSession& s, std::string name);
boost::asio::awaitable<void> sieve_logout(SieveSession s);
// Before "ovelta" is overwritten or deleted: a foreign, non-blank script
// under that name is copied to "ovelta.bak" first.
boost::asio::awaitable<Result<void>> sieve_preserve_foreign_script(SieveSession& s,
                                                                   std::optional<std::string> current);

}  // namespace pevo_core::sieve
