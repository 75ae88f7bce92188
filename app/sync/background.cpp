/*
 * Swaps an account's inbox watcher for a new one: the running one is stopped, a task is spawned on
 * a strand of its own, and its handle goes into the `watchers` map under the account id.
 */
#include "app/sync/background.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <cstdlib>

#include "app/state/teardown.h"
#include "app/state/watcher_handle.h"
#include "core/log.h"

namespace ovelta_lib::background {

void start_sync(App& app, const store::AccountRecord& account) { start_sync(app, account, WatcherSettings{}); }

void start_sync(App& app, const store::AccountRecord& account, const WatcherSettings& settings) {
    auto state = state::try_app_state(app);
    if (!state) {
        // Without the registered state there is no `watchers` map to keep a handle in, so the
        // program ends here rather than run on unsynchronised.
        pevo_core::log::get("ovelta_lib::sync")->critical("the application state was not registered");
        std::abort();
    }
    state::stop_watcher(*state, account.id);

    // A strand of its own, as every task has: the two sides of a time-limit
    // race never complete on two threads at once.
    auto strand = boost::asio::make_strand(app.runtime->io(account.id));
    auto handle = std::make_shared<state::WatcherHandle>(strand);
    boost::asio::co_spawn(strand, run_watcher(WatcherTask{app, state, account, settings, handle}),
                          boost::asio::detached);

    std::shared_ptr<state::WatcherHandle> replaced = state->watchers.with([&](auto& map) {
        auto& slot = map[account.id];
        // Null on an account's first start, since `map[...]` has just made the slot; otherwise it
        // is a handle stored after `stop_watcher` ran, aborted below.
        std::shared_ptr<state::WatcherHandle> old = std::move(slot);
        slot = handle;
        return old;
    });
    if (replaced) replaced->abort();
}

}  // namespace ovelta_lib::background
