#include <glib.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/shell/start_parts.h"
#include "app/state/folder_cache.h"
#include "app/state/sessions.h"
#include "app/state/state.h"
#include "app/store/contacts.h"
#include "platform/data_dir.h"
#include "platform/gtk/launch_clock.h"

namespace ovelta_lib::start {

namespace {

// A stop before the main loop: the message on standard error, status 101.
[[noreturn]] void stop_before_loop(std::string_view message) {
    std::cerr << message << std::endl;
    std::exit(101);
}

}  // namespace

// ---- the window shell on GTK ---------------------------------------------------

std::string page_address(std::string_view page) {
    if (page.starts_with("/")) page.remove_prefix(1);
    return std::string(assets::kOrigin) + "/" + std::string(page);
}

bool is_local_page(std::string_view address) {
    std::string prefix = std::string(assets::kOrigin) + "/";
    return address.starts_with(prefix);
}

std::vector<plat::DialogFilter> to_platform(const std::vector<FileFilter>& filters) {
    std::vector<plat::DialogFilter> out;
    for (auto& f : filters) out.push_back({f.name, f.extensions});
    return out;
}

std::string payload_text(const ordered_json& payload) {
    return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

Running* g_running = nullptr;

namespace {

// ---- building and running -------------------------------------------------------

std::optional<std::string> build(Running& r) {
    if (auto ready = plat::init_toolkit(); !ready) return ready.error().text;
    plat::set_application_identity(r.context.configuration.identifier);
    // The interface's own default, until its first call says otherwise.
    plat::set_dialog_language(plat::DialogLanguage::Arabic);
    plat::WebShellOptions options;
    options.website_data_dir = ostrel_platform::application_data_dir(r.context.configuration.identifier) / "webview";
    options.app_scheme = std::string(assets::kScheme);
    options.on_message = on_page_message;
    options.on_link = on_link;
    if (r.automation) options.automation_label = "main";
    if (auto ready = plat::init_web_shell(std::move(options)); !ready) return ready.error().text;
    r.shell = std::make_shared<GtkShell>(r.context);
    r.builder.shell = r.shell;
    for (auto& plugin : r.builder.plugins) plugin.init(r.builder);
    plat::register_scheme(std::string(assets::kScheme), serve_asset, true);
    for (auto& scheme : r.builder.schemes) plat::register_scheme(scheme.name, scheme.handler, scheme.secure_and_cors);
    r.builder.calls.emplace("listen", call_listen);
    r.builder.calls.emplace("unlisten", call_listen);
    r.builder.calls.emplace("window", call_window);
    r.builder.calls.emplace("mark", call_mark);
    if (r.automation) r.builder.calls.emplace("snapshot", call_snapshot);
    if (auto script_file = env(kTestScriptVariable)) {
        std::ifstream in{std::string(*script_file)};
        if (!in) return "cannot read the test script " + std::string(*script_file);
        std::stringstream text;
        text << in.rdbuf();
        r.test_script = text.str();
    }
    return std::nullopt;
}

std::optional<std::string> open_window(Running& r, const WindowSettings& settings, const std::string& address) {
    plat::WebWindowSpec w = window_spec(settings, address);
    w.icon_rgba.emplace(r.context.window_icon.begin(), r.context.window_icon.end());
    w.on_loaded = test_hook(settings.label);
    if (auto made = plat::create_web_window(std::move(w)); !made) return made.error().text;
    return std::nullopt;
}

// The first account's first session slot connects and logs in while the
// page loads, so the interface's first command finds it ready. A failure
// leaves the slot empty: the command then connects and reports it itself.
void warm_first_session(const std::shared_ptr<App>& app) {
    auto state = state::try_app_state(*app);
    if (!state) return;
    auto accounts = store::all_accounts(*state->store);
    if (accounts.empty()) return;
    auto run = [](std::shared_ptr<App> app, std::shared_ptr<state::AppState> state,
                  store::AccountRecord account) -> boost::asio::awaitable<void> {
        state::SessionWork<bool> nothing = [](pevo_core::imap::ImapSession&) -> boost::asio::awaitable<pevo_core::Result<bool>> {
            co_return true;
        };
        auto done = co_await state::run_with_session<bool>(*state, account, state::keyring_reader(*app), std::move(nothing));
        if (done) plat::note_launch_step("ovelta_lib::start", "first session ready");
        else logger()->debug("the first session did not open ahead: {}", done.error().message);
    };
    // On a strand of its own, as every task: the time-limit races of the IMAP
    // work must never complete on two threads at once.
    auto& io = app->runtime->io(accounts.front().id);
    boost::asio::co_spawn(boost::asio::make_strand(io), run(app, state, std::move(accounts.front())),
                          boost::asio::detached);
}

// The loop is ready: the windows of the context, then the setup hook.
gboolean on_loop_ready(gpointer) {
    auto& r = *g_running;
    for (auto& settings : r.context.configuration.windows) {
        if (!settings.opened_at_start) continue;
        if (auto error = open_window(r, settings, page_address(settings.page))) {
            std::cerr << "error while running Ostrel Mail: " << *error << std::endl;
            plat::quit_main_loop(1);
            return G_SOURCE_REMOVE;
        }
    }
    auto outcome = r.builder.setup_hook(r.shell);
    if (!outcome) {
        std::cerr << "Failed to setup app: error encountered during setup hook: " << outcome.error().message << std::endl;
        plat::quit_main_loop(1);
        return G_SOURCE_REMOVE;
    }
    r.app = std::move(*outcome);
    warm_first_session(r.app);
    plat::note_launch_step("ovelta_lib::start", "setup done");
    for (auto& label : test_windows()) {
        WindowSettings settings{label, "index.html", "Ostrel Mail", 900, 700, 480, 360, false};
        std::string page = label.starts_with("compose-") ? "index.html?compose=" + label.substr(8) : "index.html";
        if (auto error = open_window(r, settings, page_address(page))) logger()->error("test window {}: {}", label, *error);
    }
    return G_SOURCE_REMOVE;
}

// Ends the process: the run time gets a moment to finish what it runs, then
// the process exits whatever is still busy (state files are replaced whole,
// so nothing half-written is left in their place).
[[noreturn]] void end_process(int status) {
    auto& r = *g_running;
    if (r.app && r.app->runtime) {
        auto* runtime = r.app->runtime.get();
        auto stopped = std::make_shared<std::promise<void>>();
        auto done = stopped->get_future();
        std::thread([runtime, stopped] {
            runtime->stop();
            contacts::wait_until_written();  // the last page's senders reach the file
            stopped->set_value();
        }).detach();
        if (done.wait_for(std::chrono::seconds(3)) != std::future_status::ready)
            logger()->warn("background work was still running at exit");
    }
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::cout.flush();
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace

void run(int argc, char** argv) {
    // 1. Logging, before anything can log.
    if (!install_logging(log_settings_from(env("NO_COLOR"), env(kLogFilterVariable.data()))))
        stop_before_loop("Unable to install global subscriber");

    // 2.-5. The application, described: schemes, plug-ins, setup hook, router.
    auto* running = new Running();  // lives until the process ends
    g_running = running;
    Builder& b = running->builder;
    b.schemes.push_back({"ovelta-print", serve_print_document, false});
    b.plugins.push_back({"notification", [](Builder& b) { b.calls.emplace("notification", call_notification); }});
    b.plugins.push_back({"dialog", [](Builder& b) { b.shell->enable_dialogs(); }});
    b.plugins.push_back({"opener", [](Builder& b) { b.calls.emplace("opener", call_opener); }});
    b.setup_hook = [](std::shared_ptr<Shell> shell) { return setup::setup_app(std::move(shell)); };
    b.router = [](const std::shared_ptr<App>& app, const std::string& label, const std::string& command,
                  router::CallArgs args,
                  Reply reply) { router::invoke_read(app, label, command, std::move(args), std::move(reply)); };

    // 6. The context, on a thread with a large stack.
    auto outcome = create_generated_context();
    if (outcome.failure == ContextFailure::NoThread) stop_before_loop("unable to create thread with 8MiB stack");
    if (!outcome.context) stop_before_loop("building the application context failed");
    running->context = std::move(*outcome.context);
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") running->automation = true;

    // 7. The application, built.
    plat::set_main_thread();
    if (auto error = build(*running)) stop_before_loop("error while running Ostrel Mail: " + *error);

    // 8. The loop: windows and the setup hook as soon as it runs.
    // A driver connects as soon as the loop runs and asks for the main
    // window's view at once: the windows must be there before its first call.
    g_idle_add_full(running->automation ? G_PRIORITY_HIGH : G_PRIORITY_DEFAULT_IDLE, on_loop_ready, nullptr, nullptr);
    end_process(plat::run_main_loop());
}

}  // namespace ovelta_lib::start
