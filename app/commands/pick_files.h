// The open dialog of a command that lets the user choose files for a later
// command to read: several files under one filter, the local ones recorded in
// the command's own registry.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "app/commands/command.h"
#include "app/base/shell.h"
#include "app/state/state.h"

namespace ovelta_lib::commands {

// Shows the dialog (its title, the one filter, several files) on the
// blocking pool and records every chosen local path
// in `registry` (forgetting expired entries, also after a cancelled dialog);
// answers the texts the interface knows them by, in the dialog's order. A
// dialog that cannot be shown gives "app" with the shell's text.
boost::asio::awaitable<Outcome> pick_into_registry(App& app, state::PickedRegistry& registry, std::string title,
                                                   FileFilter filter);

}  // namespace ovelta_lib::commands
