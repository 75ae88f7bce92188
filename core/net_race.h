// Racing one asynchronous operation against a deadline. Asio 1.81 has no
// cancel_after: the operation and a timer run side by side, and when the timer
// wins it calls `cancel` (which cancels the socket, so even an operation that
// ignores per-operation cancellation ends) and the result is nothing.
// Include only in sources; it pulls in the heavy parts of Asio.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace pevo_core::net {

namespace detail {

inline boost::asio::awaitable<void> expire_at(std::chrono::steady_clock::time_point deadline,
                                              std::function<void()> cancel) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (!ec) cancel();
}

}  // namespace detail

// The operation's result, or nothing when the deadline passed first.
template <typename T, typename Cancel>
boost::asio::awaitable<std::optional<T>> within(boost::asio::awaitable<T> op,
                                                std::chrono::steady_clock::time_point deadline, Cancel cancel) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto r = co_await (std::move(op) || detail::expire_at(deadline, std::function<void()>(std::move(cancel))));
    if (r.index() == 0) co_return std::optional<T>(std::move(std::get<0>(r)));
    co_return std::nullopt;
}

}  // namespace pevo_core::net
