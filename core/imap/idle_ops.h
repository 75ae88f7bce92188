// The end of a running IDLE command (RFC 2177) and whether the selected
// folder changed while it ran.
#pragma once

#include "core/error.h"
#include "core/imap/conn.h"

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace pevo_core::imap {

// Sends DONE, reads to the IDLE command's completion (its status is not
// judged) and reports a change: the caller's flag, an EXISTS that differs from
// the last known count, an EXPUNGE, a FETCH or a VANISHED.
boost::asio::awaitable<Result<bool>> end_idle(ImapConnection& conn, std::string_view idle_tag, bool changed);

// Whether one untagged response changes the folder; keeps last_exists current.
bool note_idle_response(ImapConnection& conn, const ImapLine& line);

}  // namespace pevo_core::imap
