#include "app/commands/command.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <exception>

namespace ovelta_lib::commands {

void start_task(App& app, boost::asio::awaitable<Outcome> task, Reply reply, std::string_view account_id) {
    // Each task runs on a strand of its own: the two sides of a time-limit race
    // (an operation and its timer) then never complete on two threads at once.
    // A command of an account runs where the account's sessions are.
    boost::asio::co_spawn(boost::asio::make_strand(app.runtime->io(account_id)), std::move(task),
                          [reply = std::move(reply)](std::exception_ptr failed, Outcome outcome) {
                              if (failed) reply(Outcome::error({"io", "background task failed"}));
                              else reply(std::move(outcome));
                          });
}

}  // namespace ovelta_lib::commands
