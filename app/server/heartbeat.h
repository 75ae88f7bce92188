// The heartbeat: every six hours the provider service hears that each stored
// account is in use, and an account its administrator has blocked is removed
// from this installation and the main window told.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "app/state/state.h"

namespace ovelta_lib::heartbeat {

inline constexpr std::chrono::seconds kHeartbeatInterval{21600};

// One pass over a snapshot of the account list, one account after the other.
boost::asio::awaitable<void> heartbeat_pass(std::weak_ptr<App> app, std::weak_ptr<state::AppState> state);

// Passes for ever, the first at once, then one every `interval`. The task
// holds the application and its state only weakly: it never keeps the run
// time that runs it alive, nor the sessions past the end of the run time.
boost::asio::awaitable<void> run_heartbeat(std::weak_ptr<App> app, std::weak_ptr<state::AppState> state,
                                           std::chrono::milliseconds interval = kHeartbeatInterval);

// Starts run_heartbeat as a detached task on the application's run time.
void spawn_heartbeat(const std::shared_ptr<App>& app, std::shared_ptr<state::AppState> state,
                     std::chrono::milliseconds interval = kHeartbeatInterval);

}  // namespace ovelta_lib::heartbeat
