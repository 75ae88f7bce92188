#include "app/commands/command.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <exception>

namespace ovelta_lib::commands {

void start_task(App& app, boost::asio::awaitable<Outcome> task, Reply reply) {
    // Each task runs on a strand of its own: the two sides of a time-limit race
    // (an operation and its timer) then never complete on two threads at once.
    boost::asio::co_spawn(boost::asio::make_strand(app.runtime->io()), std::move(task),
                          [reply = std::move(reply)](std::exception_ptr failed, Outcome outcome) {
                              if (failed) reply(Outcome::error({"io", "background task failed"}));
                              else reply(std::move(outcome));
                          });
}

}  // namespace ovelta_lib::commands
