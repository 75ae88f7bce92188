// Running a command whose untagged responses are handed on one by one as
// they are read instead of gathered, for an answer of many responses (the
// sizes of a whole folder) that need never be held whole.
#pragma once

#include "core/error.h"
#include "core/imap/command.h"
#include "core/imap/conn.h"
#include "core/imap/reader.h"

#include <boost/asio/awaitable.hpp>

#include <functional>

namespace pevo_core::imap {

using ResponseSink = std::function<void(ImapLine&&)>;

// run_command, with every untagged response given to `each` in arrival order;
// the result's responses stay empty.
boost::asio::awaitable<Result<CommandResult>> run_command(ImapConnection& conn, const ImapCommand& cmd,
                                                          const ResponseSink& each);

// collect_until_tagged for a command sent before, handing its untagged
// responses to `each` in the same way.
boost::asio::awaitable<Result<CommandResult>> collect_each_until_tagged(ImapConnection& conn, std::string_view tag,
                                                                       const ResponseSink& each);

}  // namespace pevo_core::imap
