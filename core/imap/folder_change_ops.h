// Creating, renaming and deleting a folder, and closing the selected folder
// before a rename or delete. A refusal comes back read for its reason; only
// a failed connection is an error.
#pragma once

#include "core/error.h"
#include "core/imap/client.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace pevo_core::imap {

// A folder change the server refused. `code` is the refusal's response code
// (RFC 5530, upper case). A refusal that names none is read by what the
// server lists, since some servers say a folder is missing, or already
// there, only in words: NONEXISTENT for a folder it does not list,
// ALREADYEXISTS for a name it already lists, CANNOT for a special-use folder
// still listed after a refused delete, else empty. `folder` is the folder
// the code is about; `detail` the server's words (server_detail).
struct FolderRefused {
    std::string code;
    std::string folder;
    std::string detail;

    bool operator==(const FolderRefused&) const = default;
};
using FolderChange = std::optional<FolderRefused>;

// Leaves the session with no folder selected: UNSELECT (RFC 3691) when
// offered, else EXAMINE INBOX. The session forgets its selection first,
// whatever happens.
boost::asio::awaitable<Result<void>> leave_selected_folder(ImapSession& session);

// CREATE and SUBSCRIBE of the path the name `name` gives in the personal
// namespace.
boost::asio::awaitable<Result<FolderChange>> create_folder(ImapSession& session, const std::string& name);

// RENAME `from` to the path the name `to` gives in the personal namespace,
// then UNSUBSCRIBE of the old path and SUBSCRIBE of the new one.
boost::asio::awaitable<Result<FolderChange>> rename_folder(ImapSession& session, const std::string& from,
                                                           const std::string& to);

// DELETE and UNSUBSCRIBE of `path`.
boost::asio::awaitable<Result<FolderChange>> delete_folder(ImapSession& session, const std::string& path);

}  // namespace pevo_core::imap
