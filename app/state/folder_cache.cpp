/*
 * Answers folder lists from memory and asks the server only when an account has no usable entry.
 * account_folders tries the map first, then lists through run_with_session and stores the result.
 * Numbers from one counter in AppState order listings and drops, so a late listing cannot replace
 * a newer entry.
 */
#include "app/state/folder_cache.h"

#include "app/state/blocking.h"
#include "app/store/secrets.h"
#include "core/imap/folders_ops.h"

namespace ovelta_lib::state {

std::optional<std::vector<pevo_core::imap::Folder>> cached_folders(AppState& state, const std::string& account_id) {
    return state.folders.with([&](auto& map) -> std::optional<std::vector<pevo_core::imap::Folder>> {
        auto it = map.find(account_id);
        // A listed but empty vector still counts as a hit; a missing, null or dropped entry gives
        // nothing.
        if (it == map.end() || !it->second) return std::nullopt;
        return it->second->list;
    });
}

uint64_t folder_listing_ticket(AppState& state) { return ++state.folder_listings; }

SessionWork<std::vector<pevo_core::imap::Folder>> folder_listing(AppState& state, std::shared_ptr<uint64_t> ticket) {
    // A plain lambda, not a coroutine: the ticket is drawn when run_with_session calls it, so a
    // retry overwrites *ticket with a larger number.
    return [&state, ticket = std::move(ticket)](pevo_core::imap::ImapSession& s) {
        *ticket = folder_listing_ticket(state);
        return pevo_core::imap::fetch_folder_list(s, true);
    };
}

void remember_folders(AppState& state, const std::string& account_id, std::vector<pevo_core::imap::Folder> list,
                      uint64_t ticket) {
    // Built outside the lock; a reader holding the old entry keeps it whole.
    auto entry = std::make_shared<CachedFolders>(CachedFolders{std::move(list), ticket});
    state.folders.with([&](auto& map) {
        auto& slot = map[account_id];
        // With ticket 5 stored, a listing holding 4 is discarded; an equal ticket also keeps the
        // stored entry.
        if (!slot || slot->ticket < ticket) slot = std::move(entry);
    });
}

void remember_folders(AppState& state, const std::string& account_id, std::vector<pevo_core::imap::Folder> list) {
    remember_folders(state, account_id, std::move(list), folder_listing_ticket(state));
}

void forget_folders(AppState& state, const std::string& account_id) {
    // A marker instead of an erase: if a listing drew 7 and this draws 8, its late result is
    // refused, whereas a missing entry would accept it.
    auto dropped = std::make_shared<CachedFolders>(CachedFolders{std::nullopt, folder_listing_ticket(state)});
    state.folders.with([&](auto& map) { map[account_id] = std::move(dropped); });
}

}  // namespace ovelta_lib::state

namespace ovelta_lib::state {

PasswordReader keyring_reader(App& app) {
    // The coroutine reads `app` through the lambda object, so the reader must outlive the await;
    // account_folders keeps it in its own frame.
    return [&app](const store::AccountRecord& account) -> boost::asio::awaitable<CommandResult<std::string>> {
        auto read = [&account] { return secrets::read_password(account.email); };
        co_return co_await run_blocking(app.runtime->blocking(), read);
    };
}

boost::asio::awaitable<CommandResult<std::vector<pevo_core::imap::Folder>>> account_folders(
    App& app, AppState& state, const store::AccountRecord& account) {
    if (auto cached = cached_folders(state, account.id)) co_return std::move(*cached);
    using List = std::vector<pevo_core::imap::Folder>;
    auto ticket = std::make_shared<uint64_t>(0);
    SessionWork<List> list = folder_listing(state, ticket);
    PasswordReader reader = keyring_reader(app);
    auto listed = co_await run_with_session<List>(state, account, reader, std::move(list));
    // The slot is released here: the cache's mutex is never taken with it.
    if (!listed) co_return pevo_core::fail(std::move(listed).error());
    // Stores a copy, because the next line moves the list out to the caller.
    remember_folders(state, account.id, *listed, *ticket);
    co_return std::move(*listed);
}

}  // namespace ovelta_lib::state
