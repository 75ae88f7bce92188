// The client side of the provider service: resolving an address to its mail
// servers, and reporting sign-ins, sign-outs and heartbeats. Every call is one
// blocking request: run it on the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/base/command_error.h"
#include "app/server/http.h"
#include "app/state/state.h"
#include "app/store/store.h"

namespace ovelta_lib::server {

inline constexpr std::string_view kTooManyAttempts = "Too many attempts, try again in a minute";

// What a request needs: the base address (no trailing "/") and the shared client.
struct ServiceContext {
    std::string server_url;
    std::shared_ptr<const state::HttpClient> http_client;
};

struct Accepted {
    std::string provider_id;
    std::string provider_name;
    store::Endpoint imap;
    store::Endpoint smtp;
};
struct Rejected {
    std::string reason;
};
using Resolve = std::variant<Accepted, Rejected>;

// The service's answer to a resolve request, or nothing when it is unreadable.
std::optional<Resolve> parse_resolve(std::string_view body);

// The compact event body: email, type, platform, appVersion, deviceId in that order.
std::string event_body(std::string_view email, std::string_view type, std::string_view device_id);

CommandResult<Resolve> resolve_address(const ServiceContext& ctx, std::string_view address);
// True when the service answered that the account is blocked (403).
CommandResult<bool> post_event(const ServiceContext& ctx, std::string_view address, std::string_view type,
                               std::string_view device_id);

// The bodies of the fire-and-forget event tasks: one request, outcome dropped.
void send_login_event(const ServiceContext& ctx, std::string_view address, std::string_view device_id);
void send_logout_event(const ServiceContext& ctx, std::string_view address, std::string_view device_id);

// The context of the shared state, read once. Fails with "server" when the
// configured base address is refused: the service names the mail servers
// that later receive the user's password.
CommandResult<ServiceContext> service_context(const state::AppState& state);

// The requests above as tasks: the blocking call runs on the blocking pool.
boost::asio::awaitable<CommandResult<Resolve>> resolve_address_task(App& app, ServiceContext ctx, std::string address);

// Start the sign-in or sign-out report in the background and return at once;
// nobody learns its outcome. Nothing is sent when the base address is refused.
void spawn_login_event(App& app, const state::AppState& state, std::string address);
void spawn_logout_event(App& app, const state::AppState& state, std::string address);

// The service's notices for a language, as the service wrote them, or nothing
// on any failure (unreachable, status outside 2xx, not JSON).
std::optional<nlohmann::ordered_json> fetch_announcements(const ServiceContext& ctx, std::string_view locale);

}  // namespace ovelta_lib::server
