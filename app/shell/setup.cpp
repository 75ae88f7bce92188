#include "app/shell/setup.h"

#include <cstdlib>

#include "app/sync/background.h"
#include "app/commands/accounts.h"
#include "app/server/heartbeat.h"
#include "app/shell/product.h"
#include "core/ascii.h"
#include "core/log.h"
#include "core/unicode.h"
#include "platform/data_dir.h"

namespace ovelta_lib::setup {

namespace {

bool is_loopback_ipv4(std::string_view host) {
    // Four dotted decimal parts, each 0..255, the first 127.
    int parts = 0;
    size_t pos = 0;
    int first = -1;
    while (pos <= host.size()) {
        size_t end = host.find('.', pos);
        if (end == std::string_view::npos) end = host.size();
        std::string_view part = host.substr(pos, end - pos);
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        if (first < 0) first = value;
        ++parts;
        pos = end + 1;
        if (end == host.size()) break;
    }
    return parts == 4 && first == 127;
}

bool is_loopback_host(std::string_view host) {
    return pevo_core::ascii::iequals(host, "localhost") || host == "[::1]" || is_loopback_ipv4(host);
}

// The host of "scheme://authority/...": the authority without user
// information and port. Nothing when the port is not a number.
std::optional<std::string_view> host_of(std::string_view after_scheme) {
    std::string_view authority = after_scheme.substr(0, after_scheme.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    for (char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    return host;
}

// Why an address must not be trusted with the service's answers, or nothing.
std::optional<std::string> refusal_of(std::string_view url) {
    const std::string prefix = "The provider service address in PEVO_SERVER_URL ";
    if (url.empty()) return prefix + "is empty";
    size_t sep = url.find("://");
    std::string_view scheme = sep == std::string_view::npos ? std::string_view() : url.substr(0, sep);
    bool https = pevo_core::ascii::iequals(scheme, "https");
    bool http = pevo_core::ascii::iequals(scheme, "http");
    if (!https && !http) return prefix + "is not used: it must be an https address";
    auto host = host_of(url.substr(sep + 3));
    if (!host || host->empty()) return prefix + "is not used: it names no valid host";
    if (http && !is_loopback_host(*host))
        return prefix + "is not used: plain http is allowed only to this computer, use https";
    return std::nullopt;
}

}  // namespace

ServerUrl server_url_from(std::optional<std::string_view> value) {
    if (!value || !pevo_core::unicode::is_valid_utf8(*value)) return {std::string(kDefaultServerUrl), std::nullopt};
    std::string_view v = *value;
    while (v.ends_with('/')) v.remove_suffix(1);
    return {std::string(v), refusal_of(v)};
}

pevo_core::Result<std::shared_ptr<App>, SetupError> setup_app(std::shared_ptr<Shell> shell, SetupOptions options) {
    auto log = pevo_core::log::get("ovelta_lib::setup");

    std::filesystem::path data_dir = options.data_dir
                                         ? *options.data_dir
                                         : ostrel_platform::application_data_dir(product::kBundleIdentifier);
    if (data_dir.empty()) return SetupError{"unknown path"};

    auto store = store::load_store(data_dir);

    const char* env = std::getenv("PEVO_SERVER_URL");
    ServerUrl server = server_url_from(env ? std::optional<std::string_view>(env) : std::nullopt);
    // The value itself stays out of the log: an address may carry a user name and password.
    if (server.refusal) log->error("{}", *server.refusal);

    auto state = std::make_shared<state::AppState>();
    state->store = std::move(store);
    state->server_url = std::move(server.url);
    state->server_url_refusal = std::move(server.refusal);
    state->http_client = std::make_shared<const state::HttpClient>();

    auto app = std::make_shared<App>();
    app->shell = std::move(shell);
    app->runtime = make_runtime();
    app->states.manage(state);
    app->states.manage(std::make_shared<state::PrintDocuments>());
    app->states.manage(std::make_shared<state::PickedPictures>());
    app->states.manage(std::make_shared<state::PickedMailFiles>());
    app->states.manage(std::make_shared<state::JobSlot>());
    app->states.manage(std::make_shared<state::ComposeHandoffs>());

    auto registered = state::try_app_state(*app);
    if (!registered) {
        log->critical("the application state was not registered");
        std::abort();
    }
    for (const auto& record : commands::all_accounts(*registered->store)) {
        background::start_scheduler(*app, record);
        background::start_sync(*app, record);
    }
    heartbeat::spawn_heartbeat(app, registered);
    return app;
}

}  // namespace ovelta_lib::setup
