// A small fair asynchronous mutex for coroutines: `co_await m.lock()` waits
// without blocking a thread, waiters are served strictly in arrival order, and
// unlock hands the lock straight to the first waiter (so no late arrival can
// take it in between). Safe to use from several threads.
//
// A waiter is resumed through its own executor (posted, never inside unlock).
// Waiting cannot be cancelled: it lasts until the lock is handed over.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <utility>

namespace pevo_core {

class AsyncMutex {
public:
    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Takes the lock when it is free and nobody waits for it.
    bool try_lock() {
        std::lock_guard g(mutex_);
        if (locked_ || !waiters_.empty()) return false;
        locked_ = true;
        return true;
    }

    boost::asio::awaitable<void> lock() {
        if (try_lock()) co_return;
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
            [this](auto handler) {
                std::unique_lock g(mutex_);
                if (!locked_ && waiters_.empty()) {
                    locked_ = true;
                    g.unlock();
                    resume(make_waiter(std::move(handler)));
                    return;
                }
                waiters_.push_back(make_waiter(std::move(handler)));
            },
            boost::asio::use_awaitable);
    }

    // Releases the lock, or hands it to the first waiter.
    void unlock() {
        std::unique_lock g(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        Waiter next = std::move(waiters_.front());
        waiters_.pop_front();
        g.unlock();
        resume(std::move(next));
    }

    bool is_locked() const {
        std::lock_guard g(mutex_);
        return locked_;
    }

private:
    struct Waiter {
        boost::asio::any_io_executor executor;
        boost::asio::any_completion_handler<void()> handler;
    };

    template <typename Handler>
    static Waiter make_waiter(Handler&& handler) {
        auto ex = boost::asio::get_associated_executor(handler);
        return Waiter{ex, boost::asio::any_completion_handler<void()>(std::forward<Handler>(handler))};
    }

    static void resume(Waiter w) {
        boost::asio::post(w.executor, [h = std::move(w.handler)]() mutable { std::move(h)(); });
    }

    mutable std::mutex mutex_;
    bool locked_ = false;
    std::deque<Waiter> waiters_;
};

}  // namespace pevo_core
