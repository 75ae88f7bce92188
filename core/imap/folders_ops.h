// The account's folder list with roles, counts and keyword capability; the
// personal namespace (RFC 2342), learned once per session; new folder paths.
#pragma once

#include "core/error.h"
#include "core/imap/client.h"
#include "core/imap/folders.h"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace pevo_core::imap {

boost::asio::awaitable<Result<NamespaceInfo>> namespace_info(ImapSession& session);

// With counts: STATUS (MESSAGES UNSEEN) of every selectable folder, pipelined,
// and whether each folder accepts new keywords (this may select INBOX).
boost::asio::awaitable<Result<std::vector<Folder>>> fetch_folder_list(ImapSession& session, bool with_counts);

// The full path under which a folder the user named is created.
boost::asio::awaitable<Result<std::string>> folder_path_for(ImapSession& session, const std::string& name);

// CREATE of the path the name gives, then SUBSCRIBE. The server's refusal of
// the CREATE comes back as its completion, with nothing more sent; only a
// failed connection is an error.
struct Created {
    std::string path;
    std::optional<Completion> refused;
};
boost::asio::awaitable<Result<Created>> try_create_and_subscribe(ImapSession& session, const std::string& name);

// The same with a refusal as protocol "cannot create \"{}\": {}".
boost::asio::awaitable<Result<void>> create_and_subscribe(ImapSession& session, const std::string& name);

// STATUS (UIDVALIDITY): the folder exists and may be read. NO is not found
// "folder \"{}\" not found: {detail}"; BAD, or an answer without
// UIDVALIDITY, is protocol.
boost::asio::awaitable<Result<void>> check_folder_readable(ImapSession& session, const std::string& folder);

}  // namespace pevo_core::imap
