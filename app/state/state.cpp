#include "app/state/state.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace ovelta_lib::state {

namespace {

// An io_context or thread pool that can destroy the work still pending in it
// while it lives on: handlers queued, operations waiting (on a socket, a
// timer, a channel) and the frames of the tasks suspended in them.
template <typename Context>
struct Droppable : Context {
    using Context::Context;
    // Only when no thread runs the context. What is started on it afterwards
    // is destroyed unrun.
    void drop_pending() { this->shutdown(); }
};

}  // namespace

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
        // No thread runs either context now. A task still suspended (a
        // scheduler pass or a command waiting on its server) would stay so
        // for as long as the contexts live, and keep what its frame holds:
        // its connection, its session slot, and the App that owns this run
        // time, which then is never destroyed, so neither are the sessions
        // its states keep. The pending work is destroyed here instead, the
        // blocking pool's first: a task waiting there for its blocking call
        // is unwound through its own strand.
        blocking.drop_pending();
        io.drop_pending();
    }

    Droppable<boost::asio::io_context> io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    Droppable<boost::asio::thread_pool> blocking;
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
