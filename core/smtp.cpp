/*
 * Delivers one message over a fresh SMTP connection per call, and can also ask a server for its
 * message size limit. smtp_send_as does the work that needs no network, then send_message opens
 * the stream, greets, upgrades to TLS if asked, logs in, transmits and quits. Connection holds
 * what these steps share, the stream, the unread bytes and the latest EHLO lines, so its methods
 * must run in protocol order. Protocol steps report a ClientError, which smtp_error_text turns
 * into the program's CoreError at the public functions.
 */
#include "core/smtp.h"

#include "core/address.h"
#include "core/ascii.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/unicode.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <set>

namespace pevo_core::smtp {

using boost::asio::awaitable;

namespace {

// A hostile server must not make us buffer without end: RFC 5321 4.5.3.1.5
// allows 512 bytes a reply line, these caps leave plenty of room.
constexpr std::size_t kMaxReplyLine = 16 * 1024;
// With the line cap this bounds one reply at 8 MiB of text (512 lines of 16 KiB).
constexpr std::size_t kMaxReplyLines = 512;

std::shared_ptr<spdlog::logger> logger() { return log::get("pevo_core::smtp"); }

// Runs of spaces and tabs count as one gap, so no word is empty. The words are views into the
// line, which must outlive them.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// For failures found on our own side; the code is 0 because no server reply belongs to them.
ClientError client_error(std::string cause) { return ClientError{ClientError::Client, 0, std::move(cause), false}; }

struct Reply {
    int code = 0;
    std::vector<std::string> lines;  // texts without the code

    // Joins a multiline reply with spaces: "5.7.1 Denied" and "by policy" become "5.7.1 Denied by
    // policy".
    std::string text() const {
        std::string out;
        for (const auto& l : lines) {
            if (!out.empty()) out += ' ';
            out += l;
        }
        return out;
    }
};

template <typename T>
using ClientResult = Result<T, ClientError>;

// The error of a reply that is not the one the step needs.
ClientError reply_error(const Reply& r) {
    // Only 4xx and 5xx keep their code in the error. A 250 where 354 was needed becomes a Response
    // error with code 0 and the number in its text.
    if (r.code >= 400 && r.code < 500) return ClientError{ClientError::Transient, r.code, r.text(), false};
    if (r.code >= 500 && r.code < 600) return ClientError{ClientError::Permanent, r.code, r.text(), false};
    return ClientError{ClientError::Response, 0, fmt::format("unexpected reply {} {}", r.code, r.text()), false};
}

// One SMTP connection: its stream, its read buffer and what EHLO said.
class Connection {
public:
    Connection(net::MailStream stream, const Transport& t) : stream_(std::move(stream)), t_(t) {}

    const std::vector<std::string>& ehlo_lines() const { return ehlo_; }

    bool offers(std::string_view keyword) const {
        // Starts at 1 because the first EHLO line names the server and holds no keyword. The
        // caller passes the keyword in upper case, since only the server's word is converted.
        for (std::size_t i = 1; i < ehlo_.size(); ++i) {
            auto words = split_words(ehlo_[i]);
            if (!words.empty() && ascii::upper(words[0]) == keyword) return true;
        }
        return false;
    }

    // The mechanisms of the AUTH lines (also the old "AUTH=" form).
    std::set<std::string> auth_mechanisms() const {
        std::set<std::string> out;
        for (std::size_t i = 1; i < ehlo_.size(); ++i) {
            std::string line = ascii::upper(ehlo_[i]);
            // Makes "AUTH=LOGIN PLAIN" into "AUTH LOGIN PLAIN", so one split serves both forms.
            // The line is a copy; ehlo_ is not changed.
            if (line.rfind("AUTH=", 0) == 0) line[4] = ' ';
            auto words = split_words(line);
            if (words.empty() || words[0] != "AUTH") continue;
            // emplace copies each word into the set, which is needed because the words point into
            // the local line.
            for (std::size_t w = 1; w < words.size(); ++w) out.emplace(words[w]);
        }
        return out;
    }

    // Gathers lines until the last one of the reply: "250-SIZE 1000" is followed by more, while
    // "250 OK" or a bare "250" ends it.
    awaitable<ClientResult<Reply>> read_reply() {
        Reply reply;
        for (;;) {
            auto line = co_await read_line();
            if (!line) co_return fail(std::move(line).error());
            const std::string& l = *line;
            // The size tests stand before the indexing, and the digit tests guarantee that stoi
            // below gets a number.
            if (l.size() < 3 || !std::isdigit(static_cast<unsigned char>(l[0])) ||
                !std::isdigit(static_cast<unsigned char>(l[1])) || !std::isdigit(static_cast<unsigned char>(l[2])) ||
                (l.size() > 3 && l[3] != ' ' && l[3] != '-'))
                co_return fail(ClientError{ClientError::Response, 0, "the server's reply cannot be read", false});
            int code = std::stoi(l.substr(0, 3));
            // All lines of one reply must carry the same code; the first line has nothing to be
            // compared with and sets it.
            if (!reply.lines.empty() && code != reply.code)
                co_return fail(ClientError{ClientError::Response, 0, "the server's reply cannot be read", false});
            reply.code = code;
            // Text starts after the separator, so "250" and "250 " both give an empty line.
            reply.lines.push_back(l.size() > 4 ? l.substr(4) : std::string());
            // Tested after the push: 512 lines pass, the next one fails even if it would end the
            // reply.
            if (reply.lines.size() > kMaxReplyLines)
                co_return fail(ClientError{ClientError::Response, 0, "the server's reply is too long", false});
            if (l.size() <= 3 || l[3] == ' ') co_return reply;
        }
    }

    awaitable<ClientResult<void>> write(std::string_view bytes) {
        auto w = co_await stream_.write_all(bytes, t_.limits.smtp);
        switch (w.status) {
            case net::IoStatus::Ok:
                co_return ok();
            case net::IoStatus::TimedOut:
                co_return fail(ClientError{ClientError::Network, 0, fmt::format("write to {} timed out", host()), true});
            default:
                co_return fail(ClientError{ClientError::Network, 0,
                                           fmt::format("write to {} failed: {}", host(), w.error), false});
        }
    }

    // Sends one command line and reads its reply; `shown` is what the debug log
    // says instead of the line (never credentials).
    awaitable<ClientResult<Reply>> command(std::string_view line, std::string_view shown) {
        if (logger()->should_log(spdlog::level::debug)) logger()->debug("smtp > {} host={}", shown, host());
        std::string out(line);
        out += "\r\n";
        // The reply is read before the next command can go out; commands are not pipelined, so
        // replies need no matching.
        if (auto w = co_await write(out); !w) co_return fail(std::move(w).error());
        co_return co_await read_reply();
    }

    // A command that must be answered with `want` (a code, or its first digit when below 10).
    awaitable<ClientResult<Reply>> expect(std::string_view line, std::string_view shown, int want) {
        auto r = co_await command(line, shown);
        if (!r) co_return r;
        // With want 2, a 251 passes because 251 / 100 is 2; with want 354 only that code does.
        bool good = want < 10 ? r->code / 100 == want : r->code == want;
        if (!good) co_return fail(reply_error(*r));
        co_return r;
    }

    // In SMTP the server speaks first, so this must run before the first command; otherwise the
    // greeting would be taken for the answer to that command.
    awaitable<ClientResult<void>> greeting() {
        auto r = co_await read_reply();
        if (!r) co_return fail(std::move(r).error());
        if (r->code / 100 != 2) co_return fail(reply_error(*r));
        co_return ok();
    }

    awaitable<ClientResult<void>> ehlo() {
        auto r = co_await expect(fmt::format("EHLO {}", t_.ehlo_name), "EHLO", 2);
        if (!r) co_return fail(std::move(r).error());
        // Replaces the earlier lines, so offers and auth_mechanisms see the latest answer. A
        // failed EHLO leaves the old ones in place.
        ehlo_ = std::move(r->lines);
        co_return ok();
    }

    // STARTTLS (RFC 3207) and the second EHLO. The caller has checked that it is offered.
    awaitable<ClientResult<void>> start_tls() {
        auto r = co_await expect("STARTTLS", "STARTTLS", 220);
        if (!r) co_return fail(std::move(r).error());
        // Anything after the 220 was sent before the handshake and could be
        // taken for a protected answer: refuse it.
        if (!buffer_.empty())
            co_return fail(ClientError{ClientError::Tls, 0, "unexpected data after STARTTLS", false});
        net::Limits l = t_.limits;
        // The handshake gets the SMTP time limit instead of its own; the other limits stay as they
        // are.
        l.handshake = t_.limits.smtp;
        auto up = co_await stream_.start_tls(l);
        if (!up) co_return fail(ClientError{ClientError::Tls, 0, up.error().text(), false});
        ehlo_.clear();  // what the server said in plain text is not trusted
        // Fills the list again over TLS. If this EHLO fails, the list stays empty.
        co_return co_await ehlo();
    }

    // PLAIN is taken first and needs one round trip where LOGIN needs three. A refused PLAIN is
    // final: LOGIN is not tried after it.
    awaitable<ClientResult<void>> authenticate() {
        auto mechs = auth_mechanisms();
        if (mechs.contains("PLAIN")) {
            // The layout is NUL, login, NUL, password; the empty part before the first NUL means
            // no separate authorization identity. The one-character strings are needed because a
            // "\0" literal would be read as an empty string.
            std::string token = base64::encode(std::string(1, '\0') + t_.login + std::string(1, '\0') + t_.password);
            auto r = co_await expect("AUTH PLAIN " + token, "AUTH PLAIN", 235);
            if (!r) co_return fail(std::move(r).error());
            co_return ok();
        }
        if (mechs.contains("LOGIN")) {
            auto r = co_await expect("AUTH LOGIN", "AUTH LOGIN", 334);
            // Each answer is sent only after the expected reply to the one before. Base64 hides
            // nothing, so the log gets the bracketed words instead.
            if (r) r = co_await expect(base64::encode(t_.login), "(user name)", 334);
            if (r) r = co_await expect(base64::encode(t_.password), "(password)", 235);
            if (!r) co_return fail(std::move(r).error());
            co_return ok();
        }
        co_return fail(client_error("No compatible authentication mechanism was found"));
    }

    // MAIL FROM, the recipients, DATA and the content must go in this order. After the first
    // failure r holds the error and the remaining commands are skipped.
    awaitable<ClientResult<void>> transmit(const Envelope& env, std::string_view wire) {
        bool eight_bit = false;
        for (unsigned char c : wire)
            if (c >= 0x80) {
                eight_bit = true;
                break;
            }
        bool utf8_address = false;
        for (unsigned char c : env.from) utf8_address |= c >= 0x80;
        for (const auto& a : env.to)
            for (unsigned char c : a) utf8_address |= c >= 0x80;
        std::string mail = fmt::format("MAIL FROM:<{}>", env.from);
        // Parameters are added only when the message needs them and the server offers them, since
        // a server may refuse a parameter it does not know.
        if (eight_bit && offers("8BITMIME")) mail += " BODY=8BITMIME";
        if (utf8_address && offers("SMTPUTF8")) mail += " SMTPUTF8";
        auto r = co_await expect(mail, "MAIL FROM", 2);
        // One refused recipient stops the whole send: DATA is not reached, so nobody gets the
        // message.
        for (std::size_t i = 0; r && i < env.to.size(); ++i)
            r = co_await expect(fmt::format("RCPT TO:<{}>", env.to[i]), "RCPT TO", 2);
        if (r) r = co_await expect("DATA", "DATA", 354);
        if (!r) co_return fail(std::move(r).error());
        // After the 354 the server reads everything as content until a line with a single dot,
        // which dot_stuff supplies.
        if (auto w = co_await write(dot_stuff(wire)); !w) co_return w;
        // The 354 only allowed the content to be sent; this second reply says whether the server
        // has accepted the message.
        auto done = co_await read_reply();
        if (!done) co_return fail(std::move(done).error());
        if (done->code / 100 != 2) co_return fail(reply_error(*done));
        co_return ok();
    }

    // QUIT, its answer not looked at, then the close.
    awaitable<void> quit_and_close() {
        // Also runs after failures, when the stream may be gone; then QUIT is skipped and only the
        // close is done. The close limit is used throughout, so an unresponsive server is not
        // waited for as long as a command would be allowed to take.
        if (stream_.usable()) {
            logger()->debug("smtp > QUIT host={}", host());
            auto w = co_await stream_.write_all("QUIT\r\n", t_.limits.close);
            if (w.ok()) {
                std::array<char, 512> sink{};
                (void)co_await stream_.read_some(sink, t_.limits.close);
            }
        }
        co_await stream_.close(t_.limits.close);
    }

private:
    const std::string& host() const { return t_.endpoint.host; }

    // Takes one CRLF-ended line out of the buffer and reads from the stream only when none is
    // there. Bytes after the line stay for the next call, and start_tls relies on that to notice
    // early data.
    awaitable<ClientResult<std::string>> read_line() {
        for (;;) {
            auto pos = buffer_.find("\r\n");
            if (pos != std::string::npos) {
                std::string line = buffer_.substr(0, pos);
                buffer_.erase(0, pos + 2);
                // A chunk can bring the line end and still push the line over the cap, so its
                // length is tested here as well as before reading.
                if (line.size() > kMaxReplyLine)
                    co_return fail(ClientError{ClientError::Response, 0, "the server's reply is too long", false});
                co_return line;
            }
            // Tested before each read, so the buffer can grow past the cap by one chunk of 4096
            // bytes at most.
            if (buffer_.size() > kMaxReplyLine)
                co_return fail(ClientError{ClientError::Response, 0, "the server's reply is too long", false});
            std::array<char, 4096> chunk{};
            auto r = co_await stream_.read_some(chunk, t_.limits.smtp);
            switch (r.status) {
                case net::IoStatus::Ok:
                    buffer_.append(chunk.data(), r.bytes);
                    // Belongs to the for loop, not the switch: the search for a line end starts
                    // again with the new bytes.
                    continue;
                case net::IoStatus::TimedOut:
                    co_return fail(ClientError{
                        ClientError::Network, 0,
                        fmt::format("{} did not answer within {}s", host(),
                                    std::chrono::duration_cast<std::chrono::seconds>(t_.limits.smtp).count()),
                        true});
                case net::IoStatus::Closed:
                    co_return fail(
                        ClientError{ClientError::Network, 0, fmt::format("{} closed the connection", host()), false});
                case net::IoStatus::Failed:
                    co_return fail(ClientError{ClientError::Network, 0,
                                               fmt::format("read from {} failed: {}", host(), r.error), false});
            }
        }
    }

    net::MailStream stream_;
    // A reference, not a copy: the Transport must live until quit_and_close has returned.
    const Transport& t_;
    // Bytes received but not yet handed out as lines; they carry over from one reply to the next.
    std::string buffer_;
    std::vector<std::string> ehlo_;
};

// Connects, protects the stream as the endpoint asks and reads the greeting.
awaitable<ClientResult<net::MailStream>> open_stream(const Transport& t) {
    const Endpoint& ep = t.endpoint;
    auto s = co_await net::tcp_connect_each(ep.host, ep.port, t.limits.smtp, t.limits.smtp);
    if (!s) {
        const auto& e = s.error();
        switch (e.kind) {
            case net::ConnectError::TimedOut:
                co_return fail(ClientError{ClientError::Connection, 0, "connection timed out", true});
            case net::ConnectError::NoAddress:
                co_return fail(
                    ClientError{ClientError::Connection, 0, "could not resolve to any supported address", false});
            case net::ConnectError::Failed:
                co_return fail(ClientError{ClientError::Connection, 0, e.detail, false});
        }
    }
    if (ep.security == Security::Plain) {
        // The callers have checked the host name; this checks the address really reached, since a
        // name can resolve to anything.
        auto peer = s->peer_address();
        if (!peer) co_return fail(ClientError{ClientError::Connection, 0, "the connection was lost", false});
        // Checked before a single byte is sent or read.
        if (auto r = net::check_plaintext_peer(ep, *peer); !r)
            co_return fail(ClientError{ClientError::Tls, 0, r.error().text(), false});
    }
    // Here TLS comes before any SMTP byte, so even the greeting is protected. A StartTls endpoint
    // falls through with the bare stream, and handshake upgrades it later.
    if (ep.security == Security::Tls) {
        net::Limits l = t.limits;
        l.handshake = t.limits.smtp;
        auto tls = co_await net::tls_handshake(std::move(*s), l);
        if (!tls) co_return fail(ClientError{ClientError::Tls, 0, tls.error().text(), false});
        co_return std::move(*tls);
    }
    co_return std::move(*s);
}

// Greeting and EHLO, then STARTTLS when the endpoint asks for it. Without
// STARTTLS on offer nothing more is sent: never a credential or a message over
// a connection that should be protected. The caller words that refusal.
enum class Handshake { Done, NoStartTls };

// NoStartTls comes back as a value, not an error, and the connection is still open, so the caller
// must still close it.
awaitable<ClientResult<Handshake>> handshake(Connection& c, const Transport& t) {
    if (auto g = co_await c.greeting(); !g) co_return fail(std::move(g).error());
    if (auto e = co_await c.ehlo(); !e) co_return fail(std::move(e).error());
    if (t.endpoint.security == Security::StartTls) {
        if (!c.offers("STARTTLS")) co_return Handshake::NoStartTls;
        if (auto s = co_await c.start_tls(); !s) co_return fail(std::move(s).error());
    }
    co_return Handshake::Done;
}

bool valid_ehlo_host(std::string_view name) {
    // 253 is the longest DNS name in text form, counted here in bytes.
    if (name.empty() || name.size() > 253 || !unicode::is_valid_utf8(name)) return false;
    for (unsigned char c : name) {
        // Letters, digits, a few signs and non-ASCII bytes only: a space or line break would
        // change the EHLO command the name is put into.
        bool okc = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == '_' || c >= 0x80;
        if (!okc) return false;
    }
    return true;
}

}  // namespace

// ---- errors ----------------------------------------------------------------

std::string ClientError::display() const {
    // Only the two kinds that come from a server refusal show a code: 451 with the cause "Try
    // later" reads "transient error (451): Try later".
    std::string head;
    switch (kind) {
        case Transient:
            head = fmt::format("transient error ({})", code);
            break;
        case Permanent:
            head = fmt::format("permanent error ({})", code);
            break;
        case Response:
            head = "response error";
            break;
        case Client:
            head = "internal client error";
            break;
        case Connection:
            head = "Connection error";
            break;
        case Network:
            head = "network error";
            break;
        case Tls:
            head = "tls error";
            break;
        case Closed:
            head = "transport has been shut down";
            break;
    }
    if (!cause.empty()) head += ": " + cause;
    return head;
}

// The order decides: TLS errors first, then timeouts of whatever kind, then the kind itself.
CoreError smtp_error_text(const ClientError& e) {
    std::string text = e.display();
    if (e.kind == ClientError::Tls) return tls_error(std::move(text));
    if (e.timed_out) return network_error(std::move(text));
    switch (e.kind) {
        case ClientError::Connection:
        case ClientError::Network:
        case ClientError::Closed:
            return network_error(std::move(text));
        case ClientError::Response:
        case ClientError::Client:
            return smtp_error(std::move(text));
        default:
            break;
    }
    // Only Transient and Permanent get this far. 535 is the reply for refused credentials, so it
    // alone becomes an auth error; other codes stay SMTP errors.
    if (e.code == 535) return auth_error(std::move(text));
    return smtp_error(std::move(text));
}

// ---- pure helpers ----------------------------------------------------------

Result<Envelope> build_envelope(const Address& sender, const compose::Outgoing& message) {
    Envelope env;
    std::set<std::string> seen;
    for (const auto* list : {&message.to, &message.cc, &message.bcc}) {
        for (const Address& a : *list) {
            std::string_view email = unicode::trim_white_space(a.email);
            // Blank entries are skipped, not refused, so a list of nothing but blanks ends in the
            // "no recipients" error below.
            if (email.empty()) continue;
            // Drops repeats across To, Cc and Bcc without regard to ASCII case and keeps the first
            // spelling: "Info@host" in To and "info@host" in Cc give one recipient, "Info@host".
            if (!seen.insert(ascii::lower(email)).second) continue;
            if (auto problem = address::check_addr_spec(email))
                return fail(smtp_error(fmt::format("invalid recipient address \"{}\": {}", email,
                                                   address::reason_text(*problem))));
            env.to.emplace_back(email);
        }
    }
    if (env.to.empty()) return fail(smtp_error("the message has no recipients"));
    std::string_view from = unicode::trim_white_space(sender.email);
    // The trimmed address is checked and used, while the error text shows it as it was given.
    if (auto problem = address::check_addr_spec(from))
        return fail(smtp_error(
            fmt::format("invalid sender address \"{}\": {}", sender.email, address::reason_text(*problem))));
    env.from = std::string(from);
    return env;
}

Address sender_mailbox(std::string_view address, std::string_view display_name) {
    Address a;
    a.email = std::string(address);
    // An empty display name leaves the name at its default instead of setting an empty text.
    if (!display_name.empty()) a.name = std::string(display_name);
    return a;
}

std::string ehlo_name() {
    // Zero-filled and one byte longer than gethostname is told, so the name is terminated even if
    // it was cut off.
    std::array<char, HOST_NAME_MAX + 1> buf{};
    // EHLO needs a domain or an address literal, so the loopback literal stands in when the system
    // gives no usable name.
    if (gethostname(buf.data(), buf.size() - 1) != 0) return "[127.0.0.1]";
    std::string name(buf.data());
    if (!valid_ehlo_host(name)) return "[127.0.0.1]";
    boost::system::error_code ec;
    auto addr = boost::asio::ip::make_address(name, ec);
    // A host name that is itself an IP address must go in brackets to be a valid address literal.
    if (!ec) return addr.is_v4() ? "[" + name + "]" : "[IPv6:" + name + "]";
    return name;
}

std::string dot_stuff(std::string_view raw) {
    std::string out;
    // An estimate for added line ends and dots. It only saves reallocations; the text may grow
    // past it.
    out.reserve(raw.size() + raw.size() / 50 + 8);
    // Starts true so that a dot in the very first byte is doubled too.
    bool line_start = true;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\r' || c == '\n') {
            // CRLF, a bare LF and a bare CR all end a line.
            if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
            out += "\r\n";
            line_start = true;
            continue;
        }
        // A line holding just a dot would end the message early. The receiver removes one leading
        // dot, so ".a" travels as "..a" and arrives unchanged.
        if (line_start && c == '.') out += '.';
        out += c;
        line_start = false;
    }
    // The final dot needs a line of its own: "Hi" becomes "Hi", CRLF, dot, CRLF. Empty input gives
    // only the dot line.
    if (!line_start) out += "\r\n";
    out += ".\r\n";
    return out;
}

std::optional<std::uint64_t> size_from_ehlo(const std::vector<std::string>& lines) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto words = split_words(lines[i]);
        // A SIZE without a number is passed over like any other line, and the search goes on.
        if (words.size() < 2 || ascii::upper(words[0]) != "SIZE") continue;
        std::string_view n = words[1];
        if (!n.empty() && n.front() == '+') n.remove_prefix(1);
        if (n.empty()) continue;
        std::uint64_t value = 0;
        bool good = true;
        for (char c : n) {
            // Tests for overflow before multiplying: from 1844674407370955161 a digit 5 gives
            // exactly UINT64_MAX and is taken, a 6 is refused.
            if (c < '0' || c > '9' || value > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
                good = false;
                break;
            }
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // SIZE 0 means that the server has no fixed limit, so it counts as no number given.
        if (good && value > 0) return value;
    }
    return std::nullopt;
}

// ---- sending ---------------------------------------------------------------

Result<Transport> smtp_transport(const ServerSettings& settings, std::string password, const net::Limits& limits) {
    const Endpoint& ep = settings.smtp;
    // Tested before connecting, so a host that cannot be a TLS name fails without network traffic.
    // A Plain endpoint needs no such name.
    if (ep.security != Security::Plain && !net::tls_server_name(ep.host))
        return fail(smtp_error_text(
            ClientError{ClientError::Tls, 0, fmt::format("invalid TLS server name: {}", ep.host), false}));
    // The EHLO name is determined once here, so the EHLOs before and after STARTTLS give the same
    // one.
    return Transport{ep, settings.login, std::move(password), ehlo_name(), limits};
}

awaitable<Result<void>> send_message(const Transport& t, const Envelope& envelope, std::string_view wire) {
    // Addresses were checked, but nothing may ever end a command line early.
    auto unsafe = [](std::string_view a) { return a.find_first_of("\r\n<>") != std::string_view::npos; };
    if (unsafe(envelope.from)) co_return fail(smtp_error_text(client_error("invalid envelope address")));
    for (const auto& r : envelope.to)
        if (unsafe(r)) co_return fail(smtp_error_text(client_error("invalid envelope address")));

    auto stream = co_await open_stream(t);
    if (!stream) co_return fail(smtp_error_text(stream.error()));
    Connection c(std::move(*stream), t);
    // The connection is open from here on, so errors are kept in r instead of returned at once;
    // that way quit_and_close runs on every path.
    ClientResult<void> r = ok();
    auto h = co_await handshake(c, t);
    if (!h)
        r = fail(std::move(h).error());
    else if (*h == Handshake::NoStartTls)
        r = fail(client_error("STARTTLS is not supported on this server"));
    if (r) r = co_await c.authenticate();
    if (r) r = co_await c.transmit(envelope, wire);
    // Returns nothing, so trouble while quitting cannot turn an accepted message into a failed
    // one.
    co_await c.quit_and_close();
    if (!r) co_return fail(smtp_error_text(r.error()));
    co_return ok();
}

awaitable<Result<std::string>> smtp_send(const ServerSettings& settings, const std::string& password,
                                         const Address& sender, const compose::Outgoing& message,
                                         const net::Limits& limits) {
    // The id lives in this coroutine's frame and is passed by reference. Awaiting the call here
    // keeps it alive; handing back the inner awaitable would leave it dangling.
    const std::string id = compose::new_message_id(sender.email);
    co_return co_await smtp_send_as(settings, password, sender, message, id, limits);
}

awaitable<Result<std::string>> smtp_send_as(const ServerSettings& settings, const std::string& password,
                                            const Address& sender, const compose::Outgoing& message,
                                            const std::string& id, const net::Limits& limits) {
    // This check, the envelope and the building of the message all come before the connection, so
    // bad input fails without contacting the server.
    if (auto policy = net::check_plaintext_host(settings.smtp); !policy) co_return fail(std::move(policy).error());
    auto envelope = build_envelope(sender, message);
    if (!envelope) co_return fail(std::move(envelope).error());
    // The scheduled-send field is never sent.
    auto built = compose::build_message(sender, message, id, false);
    if (!built) co_return fail(std::move(built).error());
    // Only the transmitted copy loses the Bcc header. The Bcc recipients are in the envelope
    // already, and the caller gets the message as built.
    std::string wire = compose::remove_header(*built, "Bcc");
    auto transport = smtp_transport(settings, password, limits);
    if (!transport) co_return fail(std::move(transport).error());
    auto sent = co_await send_message(*transport, *envelope, wire);
    if (!sent) co_return fail(std::move(sent).error());
    co_return std::move(*built);
}

// ---- size probe ------------------------------------------------------------

awaitable<Result<std::optional<std::uint64_t>>> probe_smtp_limits(const Endpoint& endpoint, const std::string& login,
                                                                  const std::string& password,
                                                                  const net::Limits& limits) {
    // The command layer checks the plaintext policy first; checking again costs nothing.
    if (auto policy = net::check_plaintext_host(endpoint); !policy) co_return fail(std::move(policy).error());
    // The second member stays at its default, since smtp_transport reads only the login and the
    // SMTP endpoint.
    ServerSettings settings{login, {}, endpoint};
    auto t = smtp_transport(settings, password, limits);
    if (!t) co_return fail(std::move(t).error());
    auto stream = co_await open_stream(*t);
    if (!stream) co_return fail(smtp_error_text(stream.error()));
    Connection c(std::move(*stream), *t);
    std::optional<std::uint64_t> limit;
    ClientResult<void> r = ok();
    auto h = co_await handshake(c, *t);
    if (!h) {
        r = fail(std::move(h).error());
    } else if (*h == Handshake::NoStartTls) {
        // This path returns early and so must close the connection itself. The refusal is a TLS
        // error here, while send_message reports an SMTP error for it.
        co_await c.quit_and_close();
        co_return fail(tls_error(fmt::format("{} does not offer STARTTLS", endpoint.host)));
    }
    // After STARTTLS these are the lines of the second EHLO, not those sent in plain text.
    if (r) limit = size_from_ehlo(c.ehlo_lines());
    if (r && !limit) {
        // Only a server that names no limit before login is sent the password.
        r = co_await c.authenticate();
        // A server may announce other limits after login, so the lines are asked for again before
        // the second look.
        if (r) r = co_await c.ehlo();
        if (r) limit = size_from_ehlo(c.ehlo_lines());
    }
    co_await c.quit_and_close();
    if (!r) co_return fail(smtp_error_text(r.error()));
    // An empty limit is a success: the server answered but named no usable number.
    co_return limit;
}

}  // namespace pevo_core::smtp
