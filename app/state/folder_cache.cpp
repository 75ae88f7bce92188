#include "app/state/folder_cache.h"

#include "app/state/blocking.h"
#include "app/store/secrets.h"
#include "core/imap/folders_ops.h"

namespace ovelta_lib::state {

std::optional<std::vector<pevo_core::imap::Folder>> cached_folders(AppState& state, const std::string& account_id) {
    return state.folders.with([&](auto& map) -> std::optional<std::vector<pevo_core::imap::Folder>> {
        auto it = map.find(account_id);
        if (it == map.end() || !it->second) return std::nullopt;
        return it->second->list;
    });
}

void remember_folders(AppState& state, const std::string& account_id, std::vector<pevo_core::imap::Folder> list) {
    // Built outside the lock; a reader holding the old entry keeps it whole.
    auto entry = std::make_shared<CachedFolders>(CachedFolders{std::move(list)});
    state.folders.with([&](auto& map) { map[account_id] = std::move(entry); });
}

void forget_folders(AppState& state, const std::string& account_id) {
    state.folders.with([&](auto& map) { map.erase(account_id); });
}

}  // namespace ovelta_lib::state

namespace ovelta_lib::state {

PasswordReader keyring_reader(App& app) {
    return [&app](const store::AccountRecord& account) -> boost::asio::awaitable<CommandResult<std::string>> {
        auto read = [&account] { return secrets::read_password(account.email); };
        co_return co_await run_blocking(app.runtime->blocking(), read);
    };
}

boost::asio::awaitable<CommandResult<std::vector<pevo_core::imap::Folder>>> account_folders(
    App& app, AppState& state, const store::AccountRecord& account) {
    if (auto cached = cached_folders(state, account.id)) co_return std::move(*cached);
    using List = std::vector<pevo_core::imap::Folder>;
    SessionWork<List> list = [](pevo_core::imap::ImapSession& s) { return pevo_core::imap::fetch_folder_list(s, true); };
    PasswordReader reader = keyring_reader(app);
    auto listed = co_await run_with_session<List>(state, account, reader, std::move(list));
    // The slot is released here: the cache's mutex is never taken with it.
    if (!listed) co_return pevo_core::fail(std::move(listed).error());
    remember_folders(state, account.id, *listed);
    co_return std::move(*listed);
}

}  // namespace ovelta_lib::state
