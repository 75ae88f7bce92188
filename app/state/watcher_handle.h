// The handle of an account's inbox watcher task, kept in AppState.watchers:
// the way to abort the task, and the gate its events pass through, so that
// once abort() has returned the task sends nothing more.
//
// Aborting runs the task's stop hook on the task's own strand: it closes the
// watcher's connection at once (no LOGOUT) and cancels its pause, so the task
// wakes at the suspension point it waits in and ends there. Work on a session
// slot that is already under way finishes its one IMAP step and releases the
// slot; nothing after it is recorded or sent. Dropping a handle neither stops
// nor awaits the task.
//
// (Binding an asio cancellation slot to the task would be the direct way, but
// Asio 1.81's parallel groups, which every time limit here races through, can
// touch a freed cancellation slot when one is bound above them.)
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace ovelta_lib::state {

struct WatcherHandle : std::enable_shared_from_this<WatcherHandle> {
    // `executor`: the strand the task runs on; the stop hook runs there.
    explicit WatcherHandle(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
    WatcherHandle(const WatcherHandle&) = delete;
    WatcherHandle& operator=(const WatcherHandle&) = delete;

    // Never waits for the task; waits only for an event being sent right now.
    void abort();
    bool aborted() const;

    // Runs `send` unless the task was aborted; false when it was.
    bool send_unless_aborted(const std::function<void()>& send);

    // Set and cleared by the task, on its strand.
    void set_stop_hook(std::function<void()> hook) { stop_hook_ = std::move(hook); }

private:
    boost::asio::any_io_executor executor_;
    // Touched only on executor_.
    std::function<void()> stop_hook_;
    mutable std::mutex gate_;
    bool aborted_ = false;
};

}  // namespace ovelta_lib::state
