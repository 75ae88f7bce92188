// Watching the inbox of a connection of its own: EXAMINE "INBOX", then one
// watch cycle after another, each ending when the folder changed, when the
// IDLE (RFC 2177) is due for renewal, or when the connection fails. Servers
// without IDLE are polled with NOOP.
//
// The change rule (note_idle_response) judges each untagged response alone, so
// repeated EXISTS with one count cause no work.
#pragma once

#include "core/error.h"
#include "core/imap/client.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace pevo_core::imap {

// Servers may end an IDLE after 30 minutes of silence (RFC 2177): it is
// renewed well before that.
inline constexpr std::chrono::milliseconds kIdleRenewal{1'500'000};
// Without IDLE, one NOOP a minute.
inline constexpr std::chrono::milliseconds kPollInterval{60'000};

struct WatchTimings {
    std::chrono::milliseconds renewal = kIdleRenewal;
    std::chrono::milliseconds poll = kPollInterval;
};

enum class WatchChange : std::uint8_t { Unchanged, Changed };

// One connection's watch: owned by one task alone, a new one per connection.
struct IdleWatch {
    enum class Exchange : std::uint8_t {
        Quiet,
        Idling,
        // An IDLE, DONE or NOOP exchange was begun and did not finish: the
        // server's state is unknown, so the connection is done.
        Interrupted,
    };

    explicit IdleWatch(ImapSession s, WatchTimings t = {}) : session(std::move(s)), timings(t) {}

    ImapSession session;
    WatchTimings timings;
    Exchange exchange = Exchange::Quiet;
    // The running IDLE's tag and when it is to be renewed.
    std::string idle_tag;
    std::chrono::steady_clock::time_point renew_at{};
    // The last seen message count lives in session.conn.last_exists.
};

// What the reply to EXAMINE said of the inbox's UIDs (RFC 3501 section 7.1);
// each is absent when the server left it out.
struct InboxUids {
    std::optional<uint32_t> validity;
    std::optional<uint32_t> next;
};

// EXAMINE "INBOX" (read-only: watching never changes \Recent or flags); the
// last seen count becomes the reply's EXISTS, or stays unset without one.
// NO: notFound "folder \"INBOX\" cannot be opened: {}"; BAD: protocol
// "EXAMINE failed: {}".
boost::asio::awaitable<Result<InboxUids>> examine_inbox(ImapSession& session);

// One watch cycle: IDLE when the server offers it, NOOP polling otherwise.
boost::asio::awaitable<Result<WatchChange>> wait_for_change(IdleWatch& watch);

}  // namespace pevo_core::imap
