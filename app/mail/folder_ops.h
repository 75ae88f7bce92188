// The IMAP steps of renaming and deleting a folder, and closing the selected
// folder before either. They run on a logged-in session taken from a slot;
// the commands only call them.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/error.h"
#include "core/imap/client.h"

namespace ovelta_lib::folder_ops {

// Leaves the session with no folder selected: UNSELECT (RFC 3691) when
// offered, else EXAMINE INBOX. The session forgets its selection first,
// whatever happens; only a failed connection is an error.
boost::asio::awaitable<pevo_core::Result<void>> leave_selected_folder(pevo_core::imap::ImapSession& session);

// RENAME `from` to the path the name `to` gives in the personal namespace,
// then moves the subscription. NONEXISTENT gives notFound "folder \"{}\" not
// found", another refusal protocol "cannot rename \"{}\": {}".
boost::asio::awaitable<pevo_core::Result<void>> rename_folder(pevo_core::imap::ImapSession& session,
                                                              const std::string& from, const std::string& to);

// DELETE and UNSUBSCRIBE of `path`, with the same refusals ("cannot delete").
boost::asio::awaitable<pevo_core::Result<void>> delete_folder(pevo_core::imap::ImapSession& session,
                                                              const std::string& path);

}  // namespace ovelta_lib::folder_ops
