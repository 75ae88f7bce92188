// Where an account's servers are and how to reach them. Plain values shared by
// the IMAP client, the SMTP transport and the account records; no network code.
#pragma once

#include <cstdint>
#include <string>

namespace pevo_core {

// How a connection is protected: TLS from the first byte, STARTTLS required,
// or no TLS at all (allowed only to the local host).
enum class Security : std::uint8_t {
    Tls,
    StartTls,
    Plain,
};

struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
    Security security = Security::Tls;

    bool operator==(const Endpoint&) const = default;
};

// What the mail library needs to reach an account: the login (the account's
// address) and both endpoints. The password always travels beside it.
struct ServerSettings {
    std::string login;
    Endpoint imap;
    Endpoint smtp;

    bool operator==(const ServerSettings&) const = default;
};

}  // namespace pevo_core
