// The commands of this build, by the name the router knows them under.
#pragma once

#include "app/commands/command.h"

namespace ovelta_lib::commands {

// Runs on the calling thread: it only stores an atomic flag.
Outcome cancel_mail_job(const Call& call);

boost::asio::awaitable<Outcome> list_accounts(Call call);

}  // namespace ovelta_lib::commands
