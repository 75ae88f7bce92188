// The provider service's notices for the user, passed through as the service
// wrote them; any failure is an empty list, never an error.
#include <boost/asio/awaitable.hpp>

#include "app/state/blocking.h"
#include "app/commands/handlers.h"
#include "app/server/server.h"

namespace ovelta_lib::commands {

boost::asio::awaitable<Outcome> announcements(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto locale = call.read().text("locale");
    if (!locale) co_return refuse(std::move(locale).error());

    auto ctx = server::service_context(**state);
    if (!ctx) co_return Outcome::ok(nlohmann::ordered_json::array());
    auto fetch = [c = std::move(*ctx), l = std::move(*locale)]() -> CommandResult<nlohmann::ordered_json> {
        auto notices = server::fetch_announcements(c, l);
        if (!notices) return command_fail("server", "no announcements");
        return std::move(*notices);
    };
    auto fetched = co_await run_blocking(call.app->runtime->blocking(), fetch);
    if (!fetched) co_return Outcome::ok(nlohmann::ordered_json::array());
    co_return Outcome::ok(std::move(*fetched));
}

}  // namespace ovelta_lib::commands
