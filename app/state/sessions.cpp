/*
 * Finds or makes an account's session pool, takes one of its slots as a SlotGuard, and turns a
 * stored account into the settings that run_with_session connects with.
 */
#include "app/state/sessions.h"

namespace ovelta_lib::state {

std::shared_ptr<SessionPool> session_pool(PerAccount<SessionPool>& sessions, const std::string& account_id) {
    return sessions.with([&](auto& map) {
        auto& pool = map[account_id];
        if (!pool) pool = std::make_shared<SessionPool>();
        // Returns a shared copy, so a caller keeps the pool alive even if forget_account_state
        // erases the map entry meanwhile.
        return pool;
    });
}

boost::asio::awaitable<SlotGuard> lock_session_slot(PerAccount<SessionPool>& sessions, const std::string& account_id) {
    // The map lock is already released here: no slot is awaited under it.
    std::shared_ptr<SessionPool> pool = session_pool(sessions, account_id);
    for (size_t i = 0; i < pool->slots.size(); ++i) {
        // The guard is built only once the lock is held, since its destructor unlocks the slot.
        if (pool->slots[i]->lock.try_lock()) co_return SlotGuard(pool->slots[i], i);
    }
    // Both slots were busy. From here the caller is bound to slot 0, even if slot 1 comes free
    // first.
    co_await pool->slots[0]->lock.lock();
    co_return SlotGuard(pool->slots[0], 0);
}

boost::asio::awaitable<SlotGuard> lock_session_slot(AppState& state, const std::string& account_id) {
    co_return co_await lock_session_slot(state.sessions, account_id);
}

namespace {

pevo_core::Endpoint core_endpoint(const store::Endpoint& e) {
    pevo_core::Endpoint out;
    out.host = e.host;
    out.port = e.port;
    // The store and the core each have their own Security enum, so a new mode needs a case here.
    switch (e.security) {
        case store::Security::Tls: out.security = pevo_core::Security::Tls; break;
        case store::Security::Starttls: out.security = pevo_core::Security::StartTls; break;
        case store::Security::Plain: out.security = pevo_core::Security::Plain; break;
    }
    return out;
}

}  // namespace

pevo_core::ServerSettings account_server_settings(const store::AccountRecord& account) {
    pevo_core::ServerSettings s;
    s.login = account.email;
    s.imap = core_endpoint(account.imap);
    s.smtp = core_endpoint(account.smtp);
    return s;
}

}  // namespace ovelta_lib::state
