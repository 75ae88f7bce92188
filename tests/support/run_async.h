// Running the library's coroutines to completion inside a test.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>
#include <utility>

namespace ostrel_test {

// Runs `make()` (a callable giving an awaitable<T>) on a fresh io_context and
// returns its result. (co_spawn itself needs a default-constructible T, which
// Result<T> is not, so the value travels through an optional.)
template <typename F>
auto run_async(F make) {
    using T = typename decltype(make())::value_type;
    boost::asio::io_context io;
    if constexpr (std::is_void_v<T>) {
        auto fut = boost::asio::co_spawn(io, make(), boost::asio::use_future);
        io.run();
        fut.get();
    } else {
        std::optional<T> out;
        auto fut = boost::asio::co_spawn(
            io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await make()); }, boost::asio::use_future);
        io.run();
        fut.get();
        return std::move(*out);
    }
}

}  // namespace ostrel_test
