#include "app/state/state.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace ovelta_lib::state {

struct Runtime::Impl {
    explicit Impl(unsigned workers, unsigned blocking_threads)
        : io(static_cast<int>(workers)), work(boost::asio::make_work_guard(io)), blocking(blocking_threads) {
        threads.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) threads.emplace_back([this] { io.run(); });
    }

    void stop() {
        if (stopped) return;
        stopped = true;
        work.reset();
        io.stop();
        for (auto& t : threads)
            if (t.joinable()) t.join();
        blocking.stop();
        blocking.join();
    }

    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    boost::asio::thread_pool blocking;
    std::vector<std::thread> threads;
    bool stopped = false;
};

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : impl_(std::make_unique<Impl>(std::max(1u, workers), std::max(1u, blocking_threads))) {}

Runtime::~Runtime() { impl_->stop(); }

boost::asio::io_context& Runtime::io() { return impl_->io; }
boost::asio::thread_pool& Runtime::blocking() { return impl_->blocking; }
void Runtime::stop() { impl_->stop(); }

std::shared_ptr<AppState> try_app_state(const App& app) { return app.states.try_get<AppState>(); }

CommandResult<std::string> provider_base_url(const AppState& state) {
    if (state.server_url_refusal) return command_fail("server", *state.server_url_refusal);
    return state.server_url;
}

}  // namespace ovelta_lib::state

namespace ovelta_lib {

std::unique_ptr<state::Runtime> make_runtime() {
    // Commands spend most of their time waiting on servers, so a few workers
    // serve many; dialogs and file work each hold a blocking thread while
    // they last.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::make_unique<state::Runtime>(std::max(2u, cores), 8u);
}

}  // namespace ovelta_lib
