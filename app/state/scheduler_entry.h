// What AppState keeps of an account's scheduler: the handle through which
// it is asked to stop and awaited, and the retry memory and the waker's
// back-off its passes share.
// Include only in sources; it pulls in Asio's channels.
#pragma once

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <memory>

#include "app/state/state.h"
#include "core/schedule.h"
#include "core/snooze.h"

namespace ovelta_lib::state {

// A one-permit signal usable from any thread: a wake-up given while nobody
// waits is kept, and ends the next wait at once.
using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

inline void raise(Signal& signal) { (void)signal.try_send(boost::system::error_code{}); }

struct SchedulerEntry {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<Signal> wake;
    // Raised once by the task as it ends (also when it is destroyed unfinished).
    std::shared_ptr<Signal> ended;

    void ask_to_stop() const {
        stop->store(true);
        raise(*wake);
    }
};

struct RetryState : pevo_core::schedule::RetryState {};
struct SnoozeBackoff : pevo_core::snooze::SnoozeBackoff {};

}  // namespace ovelta_lib::state
