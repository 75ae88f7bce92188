// The last folder list of each account, kept in memory so that the commands
// that need a folder by role (Drafts, Sent, Trash, Junk) do not list the
// folders from the server every time. No time-out, no freshness check: an
// entry lives until `list_folders` replaces it or the account goes.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/command_error.h"
#include "app/state/sessions.h"
#include "app/state/state.h"
#include "app/store/store.h"
#include "core/imap/folders.h"

namespace ovelta_lib::state {

struct CachedFolders {
    std::vector<pevo_core::imap::Folder> list;
};

// A copy of the cached list, or nothing when the account has none.
std::optional<std::vector<pevo_core::imap::Folder>> cached_folders(AppState& state, const std::string& account_id);

// Replaces the account's entry with a copy of the list.
void remember_folders(AppState& state, const std::string& account_id, std::vector<pevo_core::imap::Folder> list);

// Drops the account's entry.
void forget_folders(AppState& state, const std::string& account_id);

}  // namespace ovelta_lib::state

namespace ovelta_lib::state {

// The account's folders: the cached list when there is one (no connection
// is made), else listed with counts on a session slot and remembered.
boost::asio::awaitable<CommandResult<std::vector<pevo_core::imap::Folder>>> account_folders(
    App& app, AppState& state, const store::AccountRecord& account);

// The keyring read of the session road, on the blocking pool (keyring calls block).
PasswordReader keyring_reader(App& app);

}  // namespace ovelta_lib::state
