#include "app/state/state.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <map>
#include <mutex>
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
    explicit Impl(unsigned network_threads, unsigned blocking_threads) : blocking(blocking_threads) {
        // Each context has one thread, and says so: a context shared by
        // several threads wakes another one for work it could run itself.
        networks.reserve(network_threads);
        for (unsigned i = 0; i < network_threads; ++i) networks.push_back(std::make_unique<Network>());
        for (auto& n : networks) n->thread = std::thread([ctx = &n->io] { ctx->run(); });
    }

    void stop() {
        if (stopped) return;
        stopped = true;
        for (auto& n : networks) {
            n->work.reset();
            n->io.stop();
        }
        for (auto& n : networks)
            if (n->thread.joinable()) n->thread.join();
        blocking.stop();
        blocking.join();
        // No thread runs any context now. A task still suspended (a
        // scheduler pass or a command waiting on its server) would stay so
        // for as long as the contexts live, and keep what its frame holds:
        // its connection, its session slot, and the App that owns this run
        // time, which then is never destroyed, so neither are the sessions
        // its states keep. The pending work is destroyed here instead, the
        // blocking pool's first: a task waiting there for its blocking call
        // is unwound through its own strand.
        blocking.drop_pending();
        for (auto& n : networks) n->io.drop_pending();
    }

    boost::asio::io_context& for_account(std::string_view account_id) {
        if (account_id.empty() || networks.size() == 1) return networks.front()->io;
        std::lock_guard lock(accounts_mutex);
        auto it = accounts.find(account_id);
        if (it == accounts.end())
            it = accounts.emplace(std::string(account_id), accounts.size() % networks.size()).first;
        return networks[it->second]->io;
    }

    struct Network {
        Droppable<boost::asio::io_context> io{1};
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
            boost::asio::make_work_guard(io)};
        std::thread thread;
    };
    std::vector<std::unique_ptr<Network>> networks;
    Droppable<boost::asio::thread_pool> blocking;
    std::mutex accounts_mutex;
    std::map<std::string, size_t, std::less<>> accounts;
    bool stopped = false;
};

Runtime::Runtime(unsigned network_threads, unsigned blocking_threads)
    : impl_(std::make_unique<Impl>(std::max(1u, network_threads), std::max(1u, blocking_threads))) {}

Runtime::~Runtime() { impl_->stop(); }

boost::asio::io_context& Runtime::io() { return impl_->networks.front()->io; }
boost::asio::io_context& Runtime::io(std::string_view account_id) { return impl_->for_account(account_id); }
boost::asio::thread_pool& Runtime::blocking() { return impl_->blocking; }
void Runtime::stop() { impl_->stop(); }

std::shared_ptr<AppState> try_app_state(const App& app) { return app.states.try_get<AppState>(); }

CommandResult<std::string> provider_base_url(const AppState& state) {
    if (state.server_url_refusal) return command_fail("server", *state.server_url_refusal);
    return state.server_url;
}

}  // namespace ovelta_lib::state

namespace ovelta_lib {

namespace {
constexpr unsigned kNetworkThreads = 4;
}

std::unique_ptr<state::Runtime> make_runtime() {
    // Commands spend most of their time waiting on servers, so a few network
    // threads serve many, one account each while there are no more accounts
    // than threads; dialogs and file work each hold a blocking thread while
    // they last.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::make_unique<state::Runtime>(std::clamp(cores, 1u, kNetworkThreads), 8u);
}

}  // namespace ovelta_lib
