// What every command task gets and gives. Included by the command sources and
// the router only: it brings in Asio's coroutine support.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/base/command_error.h"
#include "app/base/answer.h"
#include "app/base/args.h"
#include "app/state/state.h"

namespace ovelta_lib::commands {

// One invocation as its task sees it.
struct Call {
    std::shared_ptr<App> app;
    std::string window;        // label of the calling window
    std::string_view command;  // the command's name (static storage)
    nlohmann::json args;
    // The raw JSON text of those arguments whose readers must see what the
    // parsed value has merged (a key given twice), by argument name; the
    // channel fills it for the arguments it hands on unmerged.
    std::map<std::string, std::string, std::less<>> raw_args = {};

    Args read() const { return Args(command, args); }

    // A managed state by type; a refusal naming the parameter when the setup
    // hook never registered it (a fault of start-up, not of the page).
    template <typename T>
    ArgResult<std::shared_ptr<T>> managed(std::string_view param) const {
        if (auto s = app->states.try_get<T>()) return s;
        return ArgError{"state `" + std::string(param) + "` of command `" + std::string(command) +
                        "` is not registered"};
    }
};

using Handler = boost::asio::awaitable<Outcome> (*)(Call call);

// Starts a command's task on the run time without waiting for it. `reply`
// gets the task's answer, or "io" "background task failed" when the task
// dies of an exception, so that every call is answered once. The task of an
// account runs on that account's network context.
void start_task(App& app, boost::asio::awaitable<Outcome> task, Reply reply, std::string_view account_id = {});
using SyncHandler = Outcome (*)(const Call& call);

// The answer of a command's own result.
template <typename T>
Outcome answer(CommandResult<T> result) {
    if (!result) return Outcome::error(std::move(result).error());
    if constexpr (std::is_void_v<T>) return Outcome::ok(nullptr);
    else return Outcome::ok(nlohmann::ordered_json(std::move(result).value()));
}

inline Outcome refuse(ArgError error) { return Outcome::rejected(std::move(error.text)); }

}  // namespace ovelta_lib::commands
