// The handle of an account's inbox watcher task, kept in AppState.watchers:
// the way to abort the task, and the gate its events pass through, so that
// once abort() has returned the task sends nothing more.
//
// Aborting is an asio cancellation of the task: it takes effect at the task's
// next suspension point, where the task unwinds. Its own connection is then
// dropped without LOGOUT and a session slot it holds is released with it.
// Dropping a handle neither stops nor awaits the task.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace ovelta_lib::state {

struct WatcherHandle : std::enable_shared_from_this<WatcherHandle> {
    // `executor`: the strand the task runs on; the cancellation is delivered there.
    explicit WatcherHandle(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
    WatcherHandle(const WatcherHandle&) = delete;
    WatcherHandle& operator=(const WatcherHandle&) = delete;

    // For binding to the task when it is spawned.
    boost::asio::cancellation_slot slot() { return signal_.slot(); }

    // Never waits for the task; waits only for an event being sent right now.
    void abort();
    bool aborted() const;

    // Runs `send` unless the task was aborted; false when it was.
    bool send_unless_aborted(const std::function<void()>& send);

private:
    boost::asio::any_io_executor executor_;
    // Touched only on executor_ (emit is not thread-safe).
    boost::asio::cancellation_signal signal_;
    mutable std::mutex gate_;
    bool aborted_ = false;
};

}  // namespace ovelta_lib::state
