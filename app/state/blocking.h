// Running a blocking call (keyring, HTTP) on the run time's blocking pool from
// a task, and resuming the task on its own executor when the call is done.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/base/command_error.h"

namespace ovelta_lib {

// What a failed blocking task is reported as.
inline CommandError background_task_failed() { return command_error_from_texts("io", "background task failed"); }

// Runs `call` on `pool` and resumes the caller on its own executor. An
// exception that escapes `call` is answered as "background task failed",
// never thrown into the caller. `call` is a plain function, not a coroutine:
// no coroutine frame is made or ended on a blocking thread.
template <typename R>
boost::asio::awaitable<R> run_blocking_call(boost::asio::thread_pool& pool, std::function<R()> call) {
    std::optional<R> out;
    // `call` and `out` live in this suspended frame until the handler resumes it.
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
        [&pool, &call, &out](auto handler) {
            auto home = boost::asio::get_associated_executor(handler);
            boost::asio::post(pool, [handler = std::move(handler), home, &call, &out]() mutable {
                try {
                    out.emplace(call());
                } catch (const std::exception&) {
                    out.reset();
                }
                boost::asio::post(home, std::move(handler));
            });
        },
        boost::asio::use_awaitable);
    if (!out) co_return pevo_core::fail(background_task_failed());
    co_return std::move(*out);
}

// The same for any callable giving a CommandResult<T>.
//
// g++ 12 moves a temporary that lives across a co_await byte for byte, which
// breaks the strings it holds: hand this a named callable, or a lambda that
// captures only references, never a lambda that captures texts by value
// written inside the co_await expression.
template <typename Fn>
boost::asio::awaitable<std::invoke_result_t<std::decay_t<Fn>&>> run_blocking(boost::asio::thread_pool& pool, Fn&& fn) {
    using R = std::invoke_result_t<std::decay_t<Fn>&>;
    return run_blocking_call<R>(pool, std::function<R()>(std::forward<Fn>(fn)));
}

}  // namespace ovelta_lib
