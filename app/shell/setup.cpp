/*
 * Builds the application handle step by step: folder, store, provider address, managed states, and
 * last the background tasks, which are given the handle the states are registered in. A missing
 * data folder is returned as an error, while a refused provider address is logged and kept in the
 * state beside the address, so start-up goes on.
 */
#include "app/shell/setup.h"

#include <cstdlib>

#include "app/sync/background.h"
#include "app/commands/accounts.h"
#include "app/commands/handlers.h"
#include "app/files/job_record.h"
#include "app/server/heartbeat.h"
#include "app/server/http.h"
#include "app/shell/product.h"
#include "core/ascii.h"
#include "core/log.h"
#include "core/unicode.h"
#include "platform/data_dir.h"

namespace ovelta_lib::setup {

namespace {

// Why an address must not be trusted with the service's answers, or nothing.
std::optional<std::string> refusal_of(std::string_view url) {
    // setup_app logs these sentences, so they name the broken rule and leave out the address.
    const std::string prefix = "The provider service address in PEVO_SERVER_URL ";
    if (url.empty()) return prefix + "is empty";
    switch (http::check_address(url)) {
        case http::AddressRule::Ok: return std::nullopt;
        case http::AddressRule::NotHttp: return prefix + "is not used: it must be an https address";
        case http::AddressRule::NoHost: return prefix + "is not used: it names no valid host";
        case http::AddressRule::PlainNotLoopback:
            return prefix + "is not used: plain http is allowed only to this computer, use https";
    }
    return std::nullopt;
}

}  // namespace

ServerUrl server_url_from(std::optional<std::string_view> value) {
    if (!value || !pevo_core::unicode::is_valid_utf8(*value)) return {std::string(kDefaultServerUrl), std::nullopt};
    std::string_view v = *value;
    while (v.ends_with('/')) v.remove_suffix(1);
    // A refused address is still returned in `url`, so a reader has to look at `refusal` first. A
    // value of "///" shrinks to nothing and is refused as empty, just like a variable set to "".
    return {std::string(v), refusal_of(v)};
}

CommandResult<std::shared_ptr<App>> setup_app(std::shared_ptr<Shell> shell, SetupOptions options) {
    auto log = pevo_core::log::get("ovelta_lib::setup");

    std::filesystem::path data_dir = options.data_dir
                                         ? *options.data_dir
                                         : ostrel_platform::application_data_dir(product::kBundleIdentifier);
    // Returns before the store is loaded or the run time is made, so there is nothing to undo.
    if (data_dir.empty()) return command_error_new("app", "unknown path");

    auto store = store::load_store(data_dir);

    const char* env = std::getenv("PEVO_SERVER_URL");
    // An unset variable gives a null pointer, from which no string_view may be built; it becomes
    // "no value" and selects the default.
    ServerUrl server = server_url_from(env ? std::optional<std::string_view>(env) : std::nullopt);
    // The value itself stays out of the log: an address may carry a user name and password.
    if (server.refusal) log->error("{}", *server.refusal);

    auto state = std::make_shared<state::AppState>();
    state->store = std::move(store);
    state->server_url = std::move(server.url);
    // Moves the sentence away, so the log line above has to stay in front of this.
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
    auto cut = std::make_shared<files::CutOffJob>();
    cut->record = files::recover_cut_job(data_dir);
    app->states.manage(cut);

    // Reads the state back through the handle instead of using the local pointer. A miss would
    // mean that the registration above did not take, so the process aborts instead of returning an
    // error.
    auto registered = state::try_app_state(*app);
    if (!registered) {
        log->critical("the application state was not registered");
        std::abort();
    }
    // Covers the accounts in the store at this moment. With none, the loop does nothing and the
    // heartbeat still starts.
    for (const auto& record : store::all_accounts(*registered->store)) {
        background::start_scheduler(*app, record);
        background::start_sync(*app, record);
    }
    heartbeat::spawn_heartbeat(app, registered);
    // Only the user's own folder speaks for the keyring: a folder given by
    // hand (the headless driver's) is one profile beside others that share it.
    if (!options.data_dir) commands::spawn_password_clean_up(app, registered);
    return app;
}

}  // namespace ovelta_lib::setup
