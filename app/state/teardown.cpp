#include "app/state/teardown.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/state/folder_cache.h"
#include "app/state/scheduler_entry.h"
#include "app/state/sessions.h"
#include "app/state/watcher_handle.h"
#include "core/log.h"

namespace ovelta_lib::state {

void stop_watcher(AppState& state, const std::string& account_id) {
    // Aborted under the lock: a start of the same account that comes next
    // cannot slip in between and find the old task still registered. The
    // abort only posts the cancellation, so the lock is held briefly.
    state.watchers.with([&](auto& map) {
        auto it = map.find(account_id);
        if (it == map.end()) return;
        if (it->second) it->second->abort();
        map.erase(it);
    });
}

std::shared_ptr<SchedulerEntry> take_scheduler(AppState& state, const std::string& account_id) {
    std::shared_ptr<SchedulerEntry> entry = state.schedulers.with([&](auto& map) {
        std::shared_ptr<SchedulerEntry> out;
        if (auto it = map.find(account_id); it != map.end()) {
            out = std::move(it->second);
            map.erase(it);
        }
        return out;
    });
    // After the lock: the task may be woken on another thread at once.
    if (entry) entry->ask_to_stop();
    return entry;
}

boost::asio::awaitable<void> stop_scheduler(AppState& state, const std::string& account_id) {
    std::shared_ptr<SchedulerEntry> entry = take_scheduler(state, account_id);
    if (!entry) co_return;
    entry->ask_to_stop();
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer limit(co_await boost::asio::this_coro::executor, kSchedulerStopLimit);
    auto ended = co_await (entry->ended->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable)) ||
                           limit.async_wait(boost::asio::use_awaitable));
    // The task is left to finish its tick; it is never aborted.
    if (ended.index() == 1)
        pevo_core::log::get("ovelta_lib::state")
            ->warn("the scheduler of account {} is still busy; it ends when its tick does", account_id);
}

boost::asio::awaitable<void> forget_account_state(AppState& state, const std::string& account_id) {
    std::shared_ptr<SessionPool> pool = state.sessions.with([&](auto& map) {
        std::shared_ptr<SessionPool> out;
        if (auto it = map.find(account_id); it != map.end()) {
            out = std::move(it->second);
            map.erase(it);
        }
        return out;
    });
    if (pool) {
        // A command still using a slot finishes first; then its session ends politely.
        for (auto& slot : pool->slots) {
            co_await slot->lock.lock();
            std::optional<pevo_core::imap::ImapSession> session = std::move(slot->session);
            slot->session.reset();
            if (session) co_await pevo_core::imap::logout_and_close(std::move(*session));
            slot->lock.unlock();
        }
    }
    forget_folders(state, account_id);
    state.smtp_limits.with([&](auto& map) { map.erase(account_id); });
}

CommandResult<std::optional<store::AccountRecord>> remove_stored_account(store::Store& store,
                                                                         const std::string& account_id) {
    std::optional<store::AccountRecord> removed = store.accounts.write([&](std::vector<store::AccountRecord>& list) {
        std::optional<store::AccountRecord> out;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->id != account_id) continue;
            out = std::move(*it);
            list.erase(it);
            break;
        }
        return out;
    });
    // The write lock is released: the save takes the read lock itself.
    auto saved = store::save_accounts_file(store);
    if (!saved) return pevo_core::fail(std::move(saved).error());
    return removed;
}

}  // namespace ovelta_lib::state
