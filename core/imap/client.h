// From an account's IMAP endpoint and password to a logged-in session: the
// plaintext policy, TLS from the first byte or STARTTLS (RFC 3501 section
// 6.2.1), the greeting, capabilities, and LOGIN or AUTHENTICATE PLAIN
// (RFC 4616, with the initial response of RFC 4959 when SASL-IR is offered).
// Also the polite end of a session.
#pragma once

#include "core/endpoint.h"
#include "core/error.h"
#include "core/imap/conn.h"
#include "core/net.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pevo_core::imap {

// The personal namespace of a session (NAMESPACE, RFC 2342).
struct NamespaceInfo {
    std::string prefix;
    std::optional<std::string> delimiter;
};

// What selecting a folder taught the session.
struct SelectedFolder {
    std::string name;
    std::vector<std::string> permanent_flags;
    // The UIDNEXT the selection reported (0 when it gave none): a UID from
    // here on may be a message that arrived after the SELECT.
    uint32_t uid_next = 0;
};

enum class InboxKeywords : std::uint8_t { Unknown, No, Yes };

// Which folders accept new keywords, as their SELECTs told. A session starts
// with its own; the sessions of one account may share one, so that whichever
// connection lists the folders knows what any of them selected. Locked, as
// sessions that share it may run on different threads.
class KeywordFolders {
public:
    void learn(const std::string& folder, bool accepts);
    // Unset for a folder no SELECT has reported on.
    std::optional<bool> accepts(const std::string& folder) const;
    InboxKeywords inbox() const;

private:
    mutable std::mutex lock_;
    std::map<std::string, bool> folders_;
    InboxKeywords inbox_ = InboxKeywords::Unknown;
};

// One logged-in connection of an account with the folder state that the
// folder operations keep between commands; empty when the session is made.
struct ImapSession {
    explicit ImapSession(ImapConnection c) : conn(std::move(c)) {}

    ImapConnection conn;
    std::optional<SelectedFolder> selected;
    std::optional<NamespaceInfo> namespace_cache;
    std::shared_ptr<KeywordFolders> keyword_folders = std::make_shared<KeywordFolders>();
};

// Connects, reads the greeting, negotiates TLS as the endpoint's security asks
// and learns the capabilities. "starttls" refuses a server without STARTTLS
// (TlsConnect), a PREAUTH greeting and bytes sent before the handshake (Tls)
// before any credential is sent.
boost::asio::awaitable<Result<ImapConnection>> imap_connect(const Endpoint& endpoint, net::Limits limits = {});

// CAPABILITY; replaces the connection's capabilities.
boost::asio::awaitable<Result<void>> request_capabilities(ImapConnection& conn);

// LOGIN or AUTHENTICATE PLAIN as the capabilities allow; refreshes the capabilities.
boost::asio::awaitable<Result<void>> imap_login(ImapConnection& conn, const std::string& user,
                                                const std::string& password);

// AUTHENTICATE PLAIN; the result has the form of a run_command result.
boost::asio::awaitable<Result<CommandResult>> authenticate_plain(ImapConnection& conn, const std::string& user,
                                                                 const std::string& password);

boost::asio::awaitable<Result<ImapSession>> connect_and_login(const ServerSettings& settings,
                                                              const std::string& password, net::Limits limits = {});

// LOGOUT (when the connection is usable and idle) within the LOGOUT limit,
// then the close within the close limit; every failure is ignored.
boost::asio::awaitable<void> logout_and_close(ImapSession session);


}  // namespace pevo_core::imap
