#include "app/server/server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <exception>

#include "app/state/blocking.h"
#include "core/strict_json.h"

namespace ovelta_lib::server {

using pevo_core::strict_json::Node;

namespace {

// The member of that name; nothing when it is missing. A name given twice
// makes the whole answer unreadable, so it is reported through `twice`.
const Node* member(const Node& object, std::string_view name, bool& twice) {
    const Node* found = nullptr;
    for (auto& [key, value] : object.members) {
        if (key != name) continue;
        if (found) twice = true;
        found = &value;
    }
    return found;
}

bool any_duplicate(const Node& object) {
    for (size_t i = 0; i < object.members.size(); ++i)
        for (size_t j = i + 1; j < object.members.size(); ++j)
            if (object.members[i].first == object.members[j].first) return true;
    return false;
}

std::optional<std::string> text_member(const Node& object, std::string_view name) {
    bool twice = false;
    const Node* v = member(object, name, twice);
    if (!v || twice || !v->is_string()) return std::nullopt;
    return v->text;
}

std::optional<store::Endpoint> endpoint_member(const Node& object, std::string_view name) {
    bool twice = false;
    const Node* v = member(object, name, twice);
    if (!v || twice || v->kind != Node::Kind::Object || any_duplicate(*v)) return std::nullopt;
    auto host = text_member(*v, "host");
    const Node* port = member(*v, "port", twice);
    auto security = text_member(*v, "security");
    if (!host || !port || twice || !security) return std::nullopt;
    auto p = port->whole_number(65535);
    if (!p) return std::nullopt;
    store::Endpoint e{*host, static_cast<uint16_t>(*p), store::Security::Tls};
    if (*security == "tls") e.security = store::Security::Tls;
    else if (*security == "starttls") e.security = store::Security::Starttls;
    else if (*security == "plain") e.security = store::Security::Plain;
    else return std::nullopt;
    return e;
}

const char* kDecodeError = "error decoding response body";

}  // namespace

std::optional<Resolve> parse_resolve(std::string_view body) {
    auto doc = pevo_core::strict_json::parse(body);
    if (!doc || doc->kind != Node::Kind::Object || any_duplicate(*doc)) return std::nullopt;
    auto status = text_member(*doc, "status");
    if (!status) return std::nullopt;
    if (*status == "rejected") {
        auto reason = text_member(*doc, "reason");
        if (!reason) return std::nullopt;
        return Rejected{*reason};
    }
    if (*status != "accepted") return std::nullopt;
    bool twice = false;
    const Node* provider = member(*doc, "provider", twice);
    if (!provider || twice || provider->kind != Node::Kind::Object || any_duplicate(*provider)) return std::nullopt;
    auto id = text_member(*provider, "id");
    auto name = text_member(*provider, "name");
    auto imap = endpoint_member(*doc, "imap");
    auto smtp = endpoint_member(*doc, "smtp");
    if (!id || !name || !imap || !smtp) return std::nullopt;
    return Accepted{*id, *name, *imap, *smtp};
}

std::string event_body(std::string_view email, std::string_view type, std::string_view device_id) {
    nlohmann::ordered_json j;
    j["email"] = email;
    j["type"] = type;
    j["platform"] = "macos";
    j["appVersion"] = "0.1.0";
    j["deviceId"] = device_id;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

CommandResult<http::Response> post(const ServiceContext& ctx, std::string path, std::string body, bool read_body) {
    http::Request r;
    r.method = "POST";
    r.url = ctx.server_url + path;
    r.headers = {{"content-type", "application/json"}};
    r.body = std::move(body);
    r.read_body = read_body;
    state::HttpClient defaults;
    const state::HttpClient& client = ctx.http_client ? *ctx.http_client : defaults;
    return http::perform(r, client.user_agent, client.accept);
}

}  // namespace

CommandResult<Resolve> resolve_address(const ServiceContext& ctx, std::string_view address) {
    nlohmann::json body = {{"email", address}};
    auto answer = post(ctx, "/api/v1/resolve", body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       true);
    if (!answer) return pevo_core::fail(std::move(answer).error());
    long status = answer->status;
    if (status == 429) return command_fail("server", kTooManyAttempts);
    if (status >= 200 && status <= 299) {
        auto parsed = parse_resolve(answer->body);
        if (!parsed) return command_fail("server", kDecodeError);
        return std::move(*parsed);
    }
    return pevo_core::fail(
        command_error_new("server", "HTTP " + std::to_string(status) + " " + std::string(http::reason_phrase(status))));
}

CommandResult<bool> post_event(const ServiceContext& ctx, std::string_view address, std::string_view type,
                               std::string_view device_id) {
    auto answer = post(ctx, "/api/v1/events", event_body(address, type, device_id), false);
    if (!answer) return pevo_core::fail(std::move(answer).error());
    long status = answer->status;
    if (status == 403) return true;
    if (status >= 200 && status <= 299) return false;
    return pevo_core::fail(command_error_new("server", "HTTP " + std::to_string(status)));
}

void send_login_event(const ServiceContext& ctx, std::string_view address, std::string_view device_id) {
    (void)post_event(ctx, address, "login", device_id);
}

void send_logout_event(const ServiceContext& ctx, std::string_view address, std::string_view device_id) {
    (void)post_event(ctx, address, "logout", device_id);
}

}  // namespace ovelta_lib::server

namespace ovelta_lib::server {

CommandResult<ServiceContext> service_context(const state::AppState& state) {
    auto url = state::provider_base_url(state);
    if (!url) return pevo_core::fail(std::move(url).error());
    return ServiceContext{std::move(*url), state.http_client};
}

boost::asio::awaitable<CommandResult<Resolve>> resolve_address_task(App& app, ServiceContext ctx, std::string address) {
    auto request = [&ctx, &address] { return resolve_address(ctx, address); };
    co_return co_await run_blocking(app.runtime->blocking(), request);
}

namespace {

// The task owns its copies: the account may be gone before the request is sent.
template <typename Body>
void spawn_event(App& app, const state::AppState& state, std::string address, Body body) {
    auto ctx = service_context(state);
    if (!ctx) return;
    boost::asio::post(app.runtime->blocking(), [ctx = std::move(*ctx), address = std::move(address),
                                                device_id = state.store->device_id, body] {
        try {
            body(ctx, address, device_id);
        } catch (const std::exception&) {
            // The outcome of a report is dropped, a failure included.
        }
    });
}

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a
// space becomes "+", every other byte is written %XX.
std::string form_value(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                    c == '-' || c == '.' || c == '_';
        if (keep) out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

void spawn_login_event(App& app, const state::AppState& state, std::string address) {
    spawn_event(app, state, std::move(address), [](const ServiceContext& ctx, const std::string& a,
                                                   const std::string& d) { send_login_event(ctx, a, d); });
}

void spawn_logout_event(App& app, const state::AppState& state, std::string address) {
    spawn_event(app, state, std::move(address), [](const ServiceContext& ctx, const std::string& a,
                                                   const std::string& d) { send_logout_event(ctx, a, d); });
}

std::optional<nlohmann::ordered_json> fetch_announcements(const ServiceContext& ctx, std::string_view locale) {
    http::Request r;
    r.method = "GET";
    r.url = ctx.server_url + "/api/v1/announcements?locale=" + form_value(locale);
    state::HttpClient defaults;
    const state::HttpClient& client = ctx.http_client ? *ctx.http_client : defaults;
    auto answer = http::perform(r, client.user_agent, client.accept);
    if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
    // ordered: the notices go to the page exactly as the service wrote them.
    auto parsed = nlohmann::ordered_json::parse(answer->body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace ovelta_lib::server
