// SMTP submission (RFC 5321, RFC 6409) of one built message, and the probe of
// the server's size limit (RFC 1870). Our own client over the network layer:
// EHLO, STARTTLS (RFC 3207), AUTH PLAIN (RFC 4616) or LOGIN, the envelope,
// dot-stuffed DATA. Passwords and authentication data are never logged.
#pragma once

#include "core/compose.h"
#include "core/endpoint.h"
#include "core/error.h"
#include "core/net.h"
#include "core/records.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pevo_core::smtp {

// The SMTP client's own failure, before it becomes a CoreError.
struct ClientError {
    enum Kind : std::uint8_t {
        Transient,   // a 4xx reply
        Permanent,   // a 5xx reply
        Response,    // an answer that cannot be read or was not expected
        Client,      // the client cannot go on (no STARTTLS, no usable AUTH mechanism, bad input)
        Connection,  // the connection could not be made
        Network,     // a read or write failed, timed out or met the end of the stream
        Tls,         // TLS could not be set up
        Closed,      // the transport was already shut down
    };
    Kind kind = Client;
    int code = 0;          // the reply code of Transient and Permanent
    std::string cause;     // the server's text or the underlying failure; may be empty
    bool timed_out = false;  // the cause is an I/O time-out

    // "permanent error (550): 5.1.1 no such user", "Connection error: connection timed out", ...
    std::string display() const;
};

// The CoreError of a client failure: Tls, Network, Smtp or (a 535 reply) Auth,
// with the display text.
CoreError smtp_error_text(const ClientError& error);

struct Envelope {
    std::string from;
    std::vector<std::string> to;
};

// The envelope of a message: recipients of To, Cc and Bcc trimmed, blanks
// skipped, de-duplicated without ASCII case (the first spelling wins) and
// checked as addresses, then the sender.
Result<Envelope> build_envelope(const Address& sender, const compose::Outgoing& message);

// A mailbox with the given display name, none when the name is empty.
Address sender_mailbox(std::string_view address, std::string_view display_name);

// The name this client gives in EHLO: the machine's host name, or "[127.0.0.1]"
// when it cannot be read or is not a usable name.
std::string ehlo_name();

// DATA content of a message (RFC 5321 4.5.2): line ends made CRLF, leading dots
// doubled, and the final "." line.
std::string dot_stuff(std::string_view raw);

// The limit named by the SIZE lines of an EHLO reply (`lines` without reply
// codes, the first being the server's greeting line, which is skipped).
std::optional<std::uint64_t> size_from_ehlo(const std::vector<std::string>& lines);

// Everything one connection needs; made afresh for every send or probe.
struct Transport {
    Endpoint endpoint;
    std::string login;
    std::string password;
    std::string ehlo_name;
    net::Limits limits;
};

Result<Transport> smtp_transport(const ServerSettings& settings, std::string password, const net::Limits& limits = {});

// Sends `wire` (a complete message) with the envelope over one connection.
boost::asio::awaitable<Result<void>> send_message(const Transport& transport, const Envelope& envelope,
                                                  std::string_view wire);

// Builds the message, sends it without its Bcc field and returns it as built,
// Bcc included, for the Sent folder.
boost::asio::awaitable<Result<std::string>> smtp_send(const ServerSettings& settings, const std::string& password,
                                                      const Address& sender, const compose::Outgoing& message,
                                                      const net::Limits& limits = {});

// The same, with the bare Message-ID the message goes out with (scheduled
// sending records it before the transaction).
boost::asio::awaitable<Result<std::string>> smtp_send_as(const ServerSettings& settings, const std::string& password,
                                                         const Address& sender, const compose::Outgoing& message,
                                                         const std::string& message_id,
                                                         const net::Limits& limits = {});

// The largest message the server accepts, none when it names no limit. Logs in
// only when the first EHLO names none; never sends a message.
boost::asio::awaitable<Result<std::optional<std::uint64_t>>> probe_smtp_limits(const Endpoint& endpoint,
                                                                               const std::string& login,
                                                                               const std::string& password,
                                                                               const net::Limits& limits = {});

}  // namespace pevo_core::smtp
