#include "app/server/heartbeat.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/sync/mail_events.h"
#include "app/state/blocking.h"
#include "app/store/secrets.h"
#include "app/server/server.h"
#include "app/state/teardown.h"

namespace ovelta_lib::heartbeat {

namespace {

using boost::asio::awaitable;

// The pool of the blocking calls, without keeping the application alive
// across the wait: an application ended meanwhile drops this task with it.
boost::asio::thread_pool* blocking_pool(const std::weak_ptr<App>& app) {
    auto a = app.lock();
    return a ? &a->runtime->blocking() : nullptr;
}

// The teardown of a blocked account. Every step runs whatever the one before
// did; the interface then learns of it, and the service hears no sign-out.
awaitable<void> remove_blocked(const std::weak_ptr<App>& app, state::AppState& state,
                               const store::AccountRecord& account) {
    state::stop_watcher(state, account.id);
    co_await state::stop_scheduler(state, account.id);
    co_await state::forget_account_state(state, account.id);
    auto* pool = blocking_pool(app);
    if (!pool) co_return;
    (void)co_await run_blocking(*pool, [&state, &account]() -> CommandResult<void> {
        (void)state::remove_stored_account(*state.store, account.id);
        secrets::delete_password(account.email);
        return pevo_core::ok();
    });
    if (auto a = app.lock()) background::emit_mail_event(*a, background::account_removed_event(account.id));
}

}  // namespace

awaitable<void> heartbeat_pass(std::weak_ptr<App> app, std::weak_ptr<state::AppState> weak_state) {
    // Held for the pass only; between passes the task keeps nothing alive.
    std::shared_ptr<state::AppState> state = weak_state.lock();
    if (!state) co_return;
    // The snapshot of this pass: accounts added or removed meanwhile are seen next time.
    const std::vector<store::AccountRecord> snapshot = store::all_accounts(*state->store);
    for (const store::AccountRecord& account : snapshot) {
        // Read anew per account; a refused base address sends nothing at all.
        auto ctx = server::service_context(*state);
        if (!ctx) co_return;
        auto* pool = blocking_pool(app);
        if (!pool) co_return;
        const server::ServiceContext& c = *ctx;
        auto resolve = [&c, &account] { return server::resolve_address(c, account.email); };
        auto resolved = co_await run_blocking(*pool, resolve);
        // Exactly "blocked" removes; the answer is otherwise dropped and the
        // stored servers stay as they are.
        if (resolved) {
            if (auto* r = std::get_if<server::Rejected>(&*resolved); r && r->reason == "blocked") {
                co_await remove_blocked(app, *state, account);
                continue;
            }
        }
        pool = blocking_pool(app);
        if (!pool) co_return;
        auto report = [&c, &account, &state] {
            return server::post_event(c, account.email, "heartbeat", state->store->device_id);
        };
        auto blocked = co_await run_blocking(*pool, report);
        if (blocked && *blocked) co_await remove_blocked(app, *state, account);
    }
}

awaitable<void> run_heartbeat(std::weak_ptr<App> app, std::weak_ptr<state::AppState> state,
                              std::chrono::milliseconds interval) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (true) {
        try {
            co_await heartbeat_pass(app, state);
        } catch (const std::exception&) {
            // A pass that broke is over; the next one comes at its time.
        }
        timer.expires_after(interval);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

void spawn_heartbeat(const std::shared_ptr<App>& app, std::shared_ptr<state::AppState> state,
                     std::chrono::milliseconds interval) {
    boost::asio::co_spawn(boost::asio::make_strand(app->runtime->io()), run_heartbeat(app, std::move(state), interval),
                          boost::asio::detached);
}

}  // namespace ovelta_lib::heartbeat
