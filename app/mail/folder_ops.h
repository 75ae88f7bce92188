// Creating, renaming and deleting a folder, with the server's refusal as the
// command's answer. They run on a logged-in session taken from a slot; the
// commands only call them.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "app/base/command_error.h"
#include "core/error.h"
#include "core/imap/client.h"

namespace ovelta_lib::folder_ops {

// A folder change the server refused, as the command's answer; none when the
// change was made. Only a failed connection is an error.
using Refusal = std::optional<CommandError>;

// The answer to the server's refusal to `verb` ("create", "rename",
// "delete") `folder`, chosen by the refusal's response code (RFC 5530, upper
// case; empty for none): NONEXISTENT notFound "folder \"{}\" not found",
// ALREADYEXISTS badRequest "folder \"{}\" already exists", HASCHILDREN,
// NOPERM and CANNOT forbidden, INUSE busy, LIMIT and OVERQUOTA tooLarge,
// each "cannot {verb} \"{}\": {detail}"; any other code or none protocol with
// that text.
CommandError folder_refusal(std::string_view code, std::string_view verb, const std::string& folder,
                            std::string_view detail);

// CREATE and SUBSCRIBE of the path the name `path` gives in the personal
// namespace.
boost::asio::awaitable<pevo_core::Result<Refusal>> create_folder(pevo_core::imap::ImapSession& session,
                                                                 const std::string& path);

// RENAME `from` to the path the name `to` gives in the personal namespace,
// then moves the subscription.
boost::asio::awaitable<pevo_core::Result<Refusal>> rename_folder(pevo_core::imap::ImapSession& session,
                                                                 const std::string& from, const std::string& to);

// DELETE and UNSUBSCRIBE of `path`.
boost::asio::awaitable<pevo_core::Result<Refusal>> delete_folder(pevo_core::imap::ImapSession& session,
                                                                 const std::string& path);

}  // namespace ovelta_lib::folder_ops
