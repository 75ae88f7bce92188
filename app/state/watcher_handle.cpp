/*
 * An abort sets the flag under the mutex, then posts the stop hook to the executor; sends run
 * under the same mutex, so none starts after the flag is set.
 */
#include "app/state/watcher_handle.h"

#include <boost/asio/post.hpp>

namespace ovelta_lib::state {

void WatcherHandle::abort() {
    {
        std::lock_guard lock(gate_);
        if (aborted_) return;
        aborted_ = true;
    }
    boost::asio::post(executor_, [self = shared_from_this()] {
        if (self->stop_hook_) self->stop_hook_();
    });
}

bool WatcherHandle::aborted() const {
    std::lock_guard lock(gate_);
    return aborted_;
}

bool WatcherHandle::send_unless_aborted(const std::function<void()>& send) {
    std::lock_guard lock(gate_);
    if (aborted_) return false;
    // Runs with gate_ held, so `send` must not call back into this handle's locking methods: the
    // mutex is not recursive.
    send();
    return true;
}

}  // namespace ovelta_lib::state
