// The application handle and the state that commands and background tasks
// share: the one AppState, the smaller managed states, the registry that
// holds them by type, and the asynchronous run time.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "app/base/command_error.h"
#include "app/base/shell.h"
#include "app/store/store.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace pevo_core {
class AsyncMutex;
}  // namespace pevo_core

namespace ovelta_lib::state {

// A value behind a plain mutex, held only for one look-up or update.
template <typename T>
class Guarded {
public:
    template <typename Fn>
    auto with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return fn(value_);
    }

private:
    std::mutex mutex_;
    T value_{};
};

// The user agent and accept header every request to the provider service
// carries. The client that sends them comes with the provider service.
struct HttpClient {
    std::string user_agent = "OstrelMail/0.1.0";
    std::string accept = "*/*";
};

// Kept per account by the parts that own them (session slots, folder cache,
// watchers, schedulers, snooze); only their handles live here.
struct SessionPool;
struct CachedFolders;
struct WatcherHandle;
struct SchedulerEntry;
struct RetryState;
struct SnoozeBackoff;

template <typename V>
using PerAccount = Guarded<std::unordered_map<std::string, std::shared_ptr<V>>>;

struct AppState {
    std::unique_ptr<store::Store> store;
    // The provider service's base address, without trailing "/".
    std::string server_url;
    // Why server_url must not be used, when it must not: the service names the
    // mail servers that later receive the user's password, so only https (or
    // http to this machine) is trusted with that.
    std::optional<std::string> server_url_refusal;
    std::shared_ptr<const HttpClient> http_client;
    PerAccount<SessionPool> sessions;
    PerAccount<CachedFolders> folders;
    std::atomic<uint64_t> folder_listings{0};  // the folder cache's last ticket
    PerAccount<WatcherHandle> watchers;
    PerAccount<SchedulerEntry> schedulers;
    PerAccount<RetryState> scheduler_memory;
    PerAccount<SnoozeBackoff> snooze_backoff;
    // The server's size limit in bytes, or none when it names none.
    Guarded<std::unordered_map<std::string, std::optional<uint64_t>>> smtp_limits;
    // One sign-in at a time per address (lower case), so that two at once
    // cannot both find no account and store two records.
    Guarded<std::unordered_map<std::string, std::shared_ptr<pevo_core::AsyncMutex>>> sign_ins;
};

// The provider service's base address, or CommandError "server" saying why
// the configured address is not used.
CommandResult<std::string> provider_base_url(const AppState& state);

// Print documents by document id (32 lower-case hexadecimal digits), shared
// with the print scheme. The text is shared so that serving it never copies
// it under the lock.
struct PrintDocuments {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const std::string>> documents;
};

// Paths the user picked in a dialog, by the text the interface was given,
// and when; a path counts as picked for kPickedFor. A file name need not be
// UTF-8, so the text (lossy) can name another file on disk: the chosen
// path's bytes are kept beside it, and only those are ever opened.
inline constexpr std::chrono::seconds kPickedFor{600};
struct PickedFile {
    std::filesystem::path path;
    std::chrono::steady_clock::time_point picked_at;
};
struct PickedRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, PickedFile> picked;
    // The monotonic clock; tests put a clock of their own here.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};
// Pictures and mail files are kept apart, as two managed states of their own
// types, so a path picked for one is never accepted by the other.
struct PickedMailFiles : PickedRegistry {};
struct PickedPictures : PickedRegistry {};

// The one import or export job: whether it runs and whether it was asked to stop.
struct JobSlot {
    std::atomic<bool> running{false};
    std::atomic<bool> cancel_requested{false};
};

// Texts waiting for their compose window, by compose id.
struct ComposeHandoffs {
    std::mutex mutex;
    std::map<std::string, std::string> handoffs;
};

// Managed states by type: one value per type, the first one registered.
class Registry {
public:
    // False (and the registry unchanged) when the type is already registered.
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    // Null when the type was never registered.
    template <typename T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The run time of every command and background task: a few network
// contexts, each run by one thread of its own, and the pool for blocking work
// (dialogs, file reads and writes).
//
// An account's tasks all run on one network context, the one its session
// sockets were made on, so that a read completes, is parsed and is answered
// on the thread that waited for it: no hand-off between threads per read. The
// accounts are spread over the contexts in the order they are first seen.
class Runtime {
public:
    Runtime(unsigned network_threads, unsigned blocking_threads);
    ~Runtime();  // stops both and joins their threads
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The context of tasks that belong to no account.
    boost::asio::io_context& io();
    // The context of an account's tasks; the same one for as long as the run
    // time lives. An empty id is no account.
    boost::asio::io_context& io(std::string_view account_id);
    boost::asio::thread_pool& blocking();
    // Stops both pools and joins their threads, then destroys the work still
    // pending in them: a task suspended there ends where it waits, without
    // running on, and what it owns (a connection, a session slot, its handle
    // of the App) goes with it. Nothing started on the run time afterwards
    // runs. Only from a thread that belongs to neither pool.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovelta_lib::state

namespace ovelta_lib {

// The application handle: the window shell, the managed states and the run
// time. Shared by the shell, every command task and every background task;
// always made shared, so that a background task can hold it weakly.
struct App : std::enable_shared_from_this<App> {
    std::shared_ptr<Shell> shell;
    // Declared before the states so that it is destroyed after them: the
    // sessions kept in the states hold sockets of the run time.
    std::unique_ptr<state::Runtime> runtime;
    state::Registry states;
};

// A run time sized for this machine.
std::unique_ptr<state::Runtime> make_runtime();

}  // namespace ovelta_lib

namespace ovelta_lib::state {

// The shared AppState; null before the setup hook registered it.
std::shared_ptr<AppState> try_app_state(const App& app);

}  // namespace ovelta_lib::state
