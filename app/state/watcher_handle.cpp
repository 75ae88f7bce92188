#include "app/state/watcher_handle.h"

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>

namespace ovelta_lib::state {

void WatcherHandle::abort() {
    {
        std::lock_guard lock(gate_);
        if (aborted_) return;
        aborted_ = true;
    }
    // The posted call keeps the handle, and with it the signal, alive.
    boost::asio::post(executor_, [self = shared_from_this()] {
        self->signal_.emit(boost::asio::cancellation_type::terminal);
    });
}

bool WatcherHandle::aborted() const {
    std::lock_guard lock(gate_);
    return aborted_;
}

bool WatcherHandle::send_unless_aborted(const std::function<void()>& send) {
    std::lock_guard lock(gate_);
    if (aborted_) return false;
    send();
    return true;
}

}  // namespace ovelta_lib::state
