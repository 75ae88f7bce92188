// The last folder list of each account, kept in memory so that the commands
// that need a folder by role (Drafts, Sent, Trash, Junk) do not list the
// folders from the server every time. No time-out, no freshness check: an
// entry lives until `list_folders` replaces it or the account goes.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/base/command_error.h"
#include "app/state/sessions.h"
#include "app/state/state.h"
#include "app/store/store.h"
#include "core/imap/folders.h"

namespace ovelta_lib::state {

// Listings overlap (a command's and a background task's, each on its own
// session slot) and end in any order, so each takes a ticket as it asks the
// server, and the cache keeps what the newest ticket saw: a listing asked
// before another one, or before the entry was dropped, never puts an older
// tree back.
struct CachedFolders {
    std::optional<std::vector<pevo_core::imap::Folder>> list;  // nothing: dropped
    uint64_t ticket = 0;
};

// A copy of the cached list, or nothing when the account has none.
std::optional<std::vector<pevo_core::imap::Folder>> cached_folders(AppState& state, const std::string& account_id);

// The ticket of a listing about to be asked for; later calls give larger ones.
uint64_t folder_listing_ticket(AppState& state);

// The session work of listing the folders with their counts. It takes its
// ticket into *ticket as it asks the server (again on each try), so listings
// are ordered by when the server answered them, not by when they waited for
// a slot.
SessionWork<std::vector<pevo_core::imap::Folder>> folder_listing(AppState& state, std::shared_ptr<uint64_t> ticket);

// Replaces the account's entry with a copy of the list, unless the entry
// holds what a later ticket saw (or was dropped after this ticket was taken).
void remember_folders(AppState& state, const std::string& account_id, std::vector<pevo_core::imap::Folder> list,
                      uint64_t ticket);
// The same for a list that is the newest by definition (nothing is in flight).
void remember_folders(AppState& state, const std::string& account_id, std::vector<pevo_core::imap::Folder> list);

// Drops the account's entry; listings that began before stay out of it.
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
