#include "app/shell/start.h"

#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/commands/accounts.h"
#include "app/print/print.h"
#include "app/shell/permissions.h"
#include "app/shell/product.h"
#include "app/shell/router.h"
#include "app/shell/setup.h"
#include "app/shell/shell.h"
#include "app/state/folder_cache.h"
#include "app/state/sessions.h"
#include "app/state/state.h"
#include "app/store/contacts.h"
#include "core/unicode.h"
#include "platform/data_dir.h"
#include "platform/dialog_script.h"
#include "platform/gtk/dialogs.h"
#include "platform/gtk/launch_clock.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/web_shell.h"
#include "platform/notify.h"
#include "platform/open_default.h"

namespace ovelta_lib::start {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace plat = ostrel_platform;
namespace perm = permissions;

auto logger() { return pevo_core::log::get("ovelta_lib::start"); }

std::optional<std::string_view> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
}

// A stop before the main loop: the message on standard error, status 101.
[[noreturn]] void stop_before_loop(std::string_view message) {
    std::cerr << message << std::endl;
    std::exit(101);
}

}  // namespace

// ---- logging ----------------------------------------------------------------

std::string glib_target(std::string_view domain) {
    if (domain.empty()) return "glib";
    std::string target = "glib::";
    // Targets are module paths: keep a domain's letters, digits, "_" and "-".
    for (char c : domain)
        target += (g_ascii_isalnum(c) || c == '_' || c == '-') ? c : '_';
    return target;
}

spdlog::level::level_enum glib_level(int glib_log_level) {
    if (glib_log_level & G_LOG_LEVEL_ERROR) return spdlog::level::critical;
    if (glib_log_level & G_LOG_LEVEL_CRITICAL) return spdlog::level::err;
    if (glib_log_level & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
    if (glib_log_level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
    return spdlog::level::debug;
}

namespace {

std::atomic<bool> g_logging_installed{false};

GLogWriterOutput write_glib_record(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    std::string_view domain, message;
    for (gsize i = 0; i < count; ++i) {
        std::string_view key = fields[i].key;
        if (!fields[i].value) continue;
        if (fields[i].length < 0 && (key == "GLIB_DOMAIN" || key == "MESSAGE")) {
            std::string_view value = static_cast<const char*>(fields[i].value);
            (key == "MESSAGE" ? message : domain) = value;
        } else if (key == "MESSAGE") {
            message = std::string_view(static_cast<const char*>(fields[i].value), static_cast<size_t>(fields[i].length));
        }
    }
    pevo_core::log::get(glib_target(domain))->log(glib_level(level), "{}", message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

bool install_logging(const LogSettings& settings) {
    if (g_logging_installed.exchange(true)) return false;
    pevo_core::log::set_colour(settings.colour);
    pevo_core::log::set_filter(settings.filter);
    g_log_set_writer_func(write_glib_record, nullptr, nullptr);
    return true;
}

// ---- the application context -------------------------------------------------

namespace {

ProductVersion parse_version(std::string_view text) {
    ProductVersion v;
    unsigned* parts[] = {&v.major, &v.minor, &v.patch};
    size_t part = 0;
    bool digit_seen = false;
    for (char c : text) {
        if (c == '.' && digit_seen && part < 2) {
            ++part;
            digit_seen = false;
        } else if (c >= '0' && c <= '9') {
            *parts[part] = *parts[part] * 10 + static_cast<unsigned>(c - '0');
            digit_seen = true;
        } else {
            throw std::invalid_argument("the version " + std::string(text) + " is not major.minor.patch");
        }
    }
    if (part != 2 || !digit_seen) throw std::invalid_argument("the version " + std::string(text) + " is incomplete");
    return v;
}

// A closed envelope, white on the brand blue, with rounded corners.
std::array<unsigned char, kIconSide * kIconSide * 4> draw_icon() {
    std::array<unsigned char, kIconSide * kIconSide * 4> px{};
    const int n = kIconSide;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            unsigned char* p = &px[static_cast<size_t>((y * n + x) * 4)];
            int cx = x < 4 ? 4 - x : (x > n - 5 ? x - (n - 5) : 0);
            int cy = y < 4 ? 4 - y : (y > n - 5 ? y - (n - 5) : 0);
            if (cx * cx + cy * cy > 16) continue;  // outside the rounded square
            p[0] = 0x0F, p[1] = 0x6C, p[2] = 0xBD, p[3] = 0xFF;
            bool inside = x >= 6 && x <= n - 7 && y >= 9 && y <= n - 10;
            bool edge = inside && (x == 6 || x == n - 7 || y == 9 || y == n - 10);
            // The flap: two lines from the top corners to the middle.
            int mid = n / 2;
            bool flap = inside && y <= mid + 2 && (std::abs((x - 6) - (y - 9) * 10 / 7) <= 0 ||
                                                  std::abs((n - 7 - x) - (y - 9) * 10 / 7) <= 0);
            if (edge || flap) p[0] = p[1] = p[2] = 0xFF;
        }
    }
    return px;
}

}  // namespace

ApplicationContext generated_context() {
    ApplicationContext context;
    auto& config = context.configuration;
    config.product_name = std::string(product::kProductName);
    config.version = std::string(product::kVersion);
    config.identifier = std::string(product::kBundleIdentifier);
    config.windows.push_back(WindowSettings{
        .label = "main",
        .page = "index.html",
        .title = "Ostrel Mail",
        .width = 1440,
        .height = 900,
        .min_width = 1000,
        .min_height = 640,
        .opened_at_start = true,
    });
    config.content_security_policy = std::string(assets::kContentSecurityPolicy);
    context.assets = assets::table();
    context.window_icon = draw_icon();
    context.product.name = std::string(product::kProductName);
    context.product.version = parse_version(product::kVersion);
    context.product.description = "Ostrel Mail — desktop mail client";
    return context;
}

namespace {

struct ContextThread {
    ContextOutcome outcome;
};

void* build_context(void* data) {
    auto* t = static_cast<ContextThread*>(data);
    try {
        t->outcome.context = generated_context();
    } catch (...) {
        t->outcome.failure = ContextFailure::Failed;
    }
    return nullptr;
}

}  // namespace

ContextOutcome create_generated_context() {
    ContextThread t;
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0) return {std::nullopt, ContextFailure::NoThread};
    bool started = pthread_attr_setstacksize(&attr, kContextThreadStack) == 0 &&
                   pthread_create(&thread, &attr, build_context, &t) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return {std::nullopt, ContextFailure::NoThread};
    pthread_join(thread, nullptr);
    return std::move(t.outcome);
}

// ---- the window shell on GTK ---------------------------------------------------

namespace {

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

// Test runs (below); on the main thread.
std::function<void()> test_hook(const std::string& label);
void forget_test_window(const std::string& label);
std::optional<std::filesystem::path> test_print_file(const std::string& label);
std::function<void()> after_test_print(const std::string& label);
// OSTREL_SHELL_TEST_OPEN names a file holding the answer of the next open
// dialog (a JSON list of paths, or null); nothing can answer the real one in
// a test. Used by the end-to-end tests only.
constexpr const char* kTestOpenVariable = "OSTREL_SHELL_TEST_OPEN";

class GtkShell : public Shell {
public:
    explicit GtkShell(const ApplicationContext& context) : icon_(context.window_icon.begin(), context.window_icon.end()) {}

    ShellResult<void> emit_to(std::string_view label, std::string_view event, ordered_json payload) override {
        plat::post_to_main([label = std::string(label), event = std::string(event), text = payload_text(payload)] {
            plat::send_event(label, event, text);
        });
        return pevo_core::ok();
    }

    ShellResult<void> emit_matching(std::string_view pattern, std::string_view event, ordered_json payload) override {
        plat::post_to_main(
            [pattern = std::string(pattern), event = std::string(event), text = payload_text(payload)] {
                for (auto& label : plat::web_window_labels())
                    if (perm::label_matches(pattern, label)) plat::send_event(label, event, text);
            });
        return pevo_core::ok();
    }

    std::vector<std::string> window_labels() override {
        return plat::call_on_main([] { return plat::web_window_labels(); });
    }

    bool has_window(std::string_view label) override {
        return plat::call_on_main([label = std::string(label)] { return plat::has_web_window(label); });
    }

    ShellResult<void> create_window(WindowSpec spec) override {
        std::string address;
        if (spec.page.find("://") == std::string::npos) {
            address = page_address(spec.page);
        } else if (spec.page.starts_with(std::string(assets::kOrigin) + "/") ||
                   spec.page.starts_with("ovelta-print://localhost/")) {
            address = spec.page;
        } else {
            return ShellError{"a window can show only our own pages, not " + spec.page};
        }
        plat::WebWindowSpec w;
        w.label = spec.label;
        w.address = address;
        w.title = spec.title;
        w.width = spec.width;
        w.height = spec.height;
        w.min_width = spec.min_width;
        w.min_height = spec.min_height;
        w.position = spec.position;
        w.drag_and_drop = spec.drag_and_drop;
        w.icon_rgba = icon_;
        if (spec.on_event) w.on_destroyed = [fn = spec.on_event] { fn(WindowEvent::Destroyed); };
        w.isolated = spec.isolated;
        w.allow_navigation = spec.allow_navigation;
        auto error = plat::call_on_main([w = std::move(w), loaded = spec.on_loaded,
                                         isolated = spec.isolated]() mutable -> std::optional<std::string> {
            std::string why, label = w.label;
            // The test script runs in pages that run scripts at all; test runs only.
            auto hook = isolated ? std::function<void()>() : test_hook(label);
            if (hook && loaded)
                w.on_loaded = [hook, loaded] { hook(), loaded(); };
            else
                w.on_loaded = hook ? hook : loaded;
            if (plat::create_web_window(std::move(w), why)) return std::nullopt;
            forget_test_window(label);
            return why;
        });
        if (error) return ShellError{*error};
        return pevo_core::ok();
    }

    ShellResult<void> focus_window(std::string_view label) override {
        return by_label(label, [](const std::string& l) { return plat::focus_web_window(l); });
    }
    ShellResult<void> present_window(std::string_view label) override {
        return by_label(label, [](const std::string& l) { return plat::present_web_window(l); });
    }
    ShellResult<void> set_window_title(std::string_view label, std::string_view title) override {
        return by_label(label, [title = std::string(title)](const std::string& l) {
            return plat::set_web_window_title(l, title);
        });
    }
    ShellResult<void> destroy_window(std::string_view label) override {
        return by_label(label, [](const std::string& l) { return plat::destroy_web_window(l); });
    }
    ShellResult<void> print_window(std::string_view label, PrintDialog dialog) override {
        auto error = plat::call_on_main([label = std::string(label), dialog]() -> std::optional<std::string> {
            std::string why;
            if (plat::print_web_window(label, dialog.title, dialog.file_name, test_print_file(label),
                                       after_test_print(label), why))
                return std::nullopt;
            return why;
        });
        if (error) return ShellError{*error};
        return pevo_core::ok();
    }

    void note_interface_language(UiLanguage language) override {
        if (interface_language() == language) return;
        Shell::note_interface_language(language);
        // Before any dialog a command asks for after this: those come by the main loop too.
        plat::post_to_main([language] {
            plat::set_dialog_language(language == UiLanguage::Arabic ? plat::DialogLanguage::Arabic
                                                                     : plat::DialogLanguage::English);
        });
    }

    // The dialog plug-in turns the native dialogs on when the application is built.
    void enable_dialogs() { dialogs_ = true; }

    ShellResult<std::optional<std::vector<std::filesystem::path>>> pick_files(OpenDialog dialog) override {
        if (auto refusal = dialog_refusal()) return *refusal;
        if (auto script = env(kTestOpenVariable)) {
            auto answer = plat::take_scripted_open_answer(std::filesystem::path(std::string(*script)));
            if (!answer.error.empty()) return ShellError{answer.error};
            return answer.paths;
        }
        return plat::run_open_dialog(dialog.title, to_platform(dialog.filters), dialog.multiple);
    }

    ShellResult<std::optional<std::filesystem::path>> pick_save_path(SaveDialog dialog) override {
        if (auto refusal = dialog_refusal()) return *refusal;
        return plat::run_save_dialog(dialog.title, dialog.file_name, to_platform(dialog.filters));
    }

    ShellResult<bool> show_message(MessageDialog dialog) override {
        if (auto refusal = dialog_refusal()) return *refusal;
        auto kind = dialog.kind == MessageKind::Error     ? plat::MessageBoxKind::Error
                    : dialog.kind == MessageKind::Warning ? plat::MessageBoxKind::Warning
                                                          : plat::MessageBoxKind::Info;
        auto buttons = dialog.buttons == MessageButtons::OkCancel ? plat::MessageBoxButtons::OkCancel
                       : dialog.buttons == MessageButtons::YesNo  ? plat::MessageBoxButtons::YesNo
                                                                  : plat::MessageBoxButtons::Ok;
        return plat::run_message_dialog(dialog.title, dialog.message, kind, buttons);
    }

    ShellResult<void> open_url(std::string_view address) override {
        if (auto why = plat::open_default_uri(address)) return ShellError{*why};
        return pevo_core::ok();
    }

    ShellResult<void> open_file(const std::filesystem::path& path) override {
        if (auto why = plat::open_default_file(path)) return ShellError{*why};
        return pevo_core::ok();
    }

private:
    std::optional<ShellError> dialog_refusal() const {
        if (!dialogs_) return ShellError{"native dialogs are not available"};
        // The dialog runs on the main loop; waiting for it there would never end.
        if (plat::on_main_thread()) return ShellError{"a dialog can't be opened from the main thread"};
        return std::nullopt;
    }

    template <typename Fn>
    ShellResult<void> by_label(std::string_view label, Fn fn) {
        bool found = plat::call_on_main([label = std::string(label), fn] { return fn(label); });
        if (!found) return ShellError{"no window labelled " + std::string(label)};
        return pevo_core::ok();
    }

    std::vector<unsigned char> icon_;
    std::atomic<bool> dialogs_{false};
};

// ---- the page's calls ------------------------------------------------------------

// The envelopes are written where the answer is given, so the main thread
// only hands the text to the page.
std::string envelope_ok(ordered_json value) {
    return payload_text(ordered_json{{"ok", true}, {"value", std::move(value)}});
}
std::string envelope_error(ordered_json error) {
    return payload_text(ordered_json{{"ok", false}, {"error", std::move(error)}});
}

std::string envelope_of(Outcome outcome) {
    if (outcome.kind != Outcome::Kind::Ok) return envelope_error(std::move(outcome.value));
    if (!outcome.text) return envelope_ok(std::move(outcome.value));
    std::string out;
    out.reserve(outcome.text->size() + 21);
    out.append(R"({"ok":true,"value":)").append(*outcome.text).append("}");
    return out;
}

using PageCall = std::function<void(const std::string& label, bool local, const json& message, plat::MessageReply reply)>;

// What start-up assembles before the application is built: schemes, the
// plug-ins that answer the page's shell calls, the setup hook and the router.
struct Builder {
    struct Scheme {
        std::string name;
        plat::SchemeHandler handler;
        bool secure_and_cors;
    };
    struct Plugin {
        std::string name;
        // Registers what the plug-in answers; runs when the application is built.
        std::function<void(Builder&)> init;
    };
    std::vector<Scheme> schemes;
    std::vector<Plugin> plugins;
    std::map<std::string, PageCall> calls;  // by the message's "kind"
    std::shared_ptr<GtkShell> shell;
    std::function<pevo_core::Result<std::shared_ptr<App>, setup::SetupError>(std::shared_ptr<Shell>)> setup_hook;
    std::function<void(const std::shared_ptr<App>&, const std::string&, const std::string&, router::CallArgs, Reply)>
        router;
};

struct Running {
    Builder builder;
    ApplicationContext context;
    std::shared_ptr<GtkShell> shell;
    std::shared_ptr<App> app;
    // Test runs: the page script to run in each window, and the windows still to report.
    std::optional<std::string> test_script;
    std::set<std::string> test_pending;
    // Started by a WebDriver with --automation: the main window is the driver's page.
    bool automation = false;
};

Running* g_running = nullptr;

// Runs blocking work (the session bus, starting a program) off the main thread.
void off_main(std::function<void()> fn) {
    if (g_running && g_running->app && g_running->app->runtime) {
        boost::asio::post(g_running->app->runtime->blocking(), std::move(fn));
    } else {
        std::thread(std::move(fn)).detach();
    }
}

void reject(const plat::MessageReply& reply, std::string text) { reply(envelope_error(std::move(text))); }

bool allowed(const std::string& label, bool local, perm::ShellOperation op, const plat::MessageReply& reply) {
    if (perm::operation_allowed(label, op, local)) return true;
    reject(reply, router::not_allowed_text(perm::operation_name(op)));
    return false;
}

std::string text_of(const json& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void call_invoke(const std::string& label, bool local, const json& message, const strict_json::Node* args,
                 plat::MessageReply reply);

// A page's call, read with the strict reader: a member given twice in the
// call itself makes it unreadable; in its arguments, the router refuses it.
void on_page_message(const std::string& label, const std::string& page, std::string text, plat::MessageReply reply) {
    auto parsed = strict_json::parse(text);
    bool readable = parsed && parsed->kind == strict_json::Node::Kind::Object;
    const strict_json::Node* args = nullptr;
    if (readable) {
        std::set<std::string_view> names;
        for (const auto& [key, value] : parsed->members) {
            if (!names.insert(key).second) readable = false;
            if (key == "args") args = &value;
        }
    }
    json message = readable ? strict_json::to_value(*parsed) : json();
    if (!readable || !message.contains("kind") || !message["kind"].is_string()) {
        reject(reply, "The shell could not read this call");
        return;
    }
    auto& r = *g_running;
    if (!r.app) {
        reject(reply, "The application is still starting");
        return;
    }
    bool local = is_local_page(page);
    auto kind = message["kind"].get<std::string>();
    if (kind == "invoke") {
        call_invoke(label, local, message, args, std::move(reply));
        return;
    }
    auto it = r.builder.calls.find(kind);
    if (it == r.builder.calls.end()) {
        reject(reply, "The shell has no calls of the kind " + kind);
        return;
    }
    it->second(label, local, message, std::move(reply));
}

void call_invoke(const std::string& label, bool local, const json& message, const strict_json::Node* args,
                 plat::MessageReply reply) {
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        reject(reply, "The command name must be a string");
        return;
    }
    auto name = cmd->get<std::string>();
    // Only pages of the embedded interface reach the router at all.
    if (!local) {
        reject(reply, router::not_allowed_text(name));
        return;
    }
    // The bridge sends the page's language with each call.
    if (auto language = ui_language_named(text_of(message, "lang"))) g_running->shell->note_interface_language(*language);
    // The launch steps: the first command of all, and the first page of messages.
    static std::atomic<bool> first_command{true}, first_page{true};
    if (first_command.exchange(false)) plat::note_launch_step("ovelta_lib::start", "first command " + name);
    bool page = name == "list_messages" && first_page.exchange(false);
    if (page) plat::note_launch_step("ovelta_lib::start", "first list_messages asked");
    g_running->builder.router(g_running->app, label, name, router::read_call_args(name, args),
                              [reply = std::move(reply), page](Outcome outcome) {
                                  if (page) plat::note_launch_step("ovelta_lib::start", "first list_messages answered");
                                  reply(envelope_of(std::move(outcome)));
                              });
}

// The page's own launch steps (the interface knows when its rows are painted).
void call_mark(const std::string&, bool local, const json& message, plat::MessageReply reply) {
    auto step = text_of(message, "step");
    // A fixed list: nothing the page writes goes into the log as it is.
    if (local && step == "first rows") plat::note_launch_step("ovelta_lib::start", "first rows shown");
    reply(envelope_ok(nullptr));
}

// Under a driver only (--automation): the calling window's page as a base64
// PNG, for the driver's own screenshots where its screenshot call stalls.
void call_snapshot(const std::string& label, bool local, const json&, plat::MessageReply reply) {
    if (!local) {
        reject(reply, router::not_allowed_text("snapshot"));
        return;
    }
    plat::snapshot_web_window(label, [reply = std::move(reply)](bool ok, std::string png) {
        if (!ok) {
            reject(reply, "no snapshot of the window: " + png);
            return;
        }
        gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
        reply(envelope_ok(std::string(text)));
        g_free(text);
    });
}

void call_listen(const std::string& label, bool local, const json& message, plat::MessageReply reply) {
    bool listen = message["kind"] == "listen";
    if (!allowed(label, local, listen ? perm::ShellOperation::EventListen : perm::ShellOperation::EventUnlisten, reply))
        return;
    auto event = text_of(message, "event");
    if (event.empty()) {
        reject(reply, "The event name must be a text");
        return;
    }
    if (listen)
        plat::add_listener(label, event);
    else
        plat::remove_listener(label, event);
    reply(envelope_ok(nullptr));
}

void call_window(const std::string& label, bool local, const json& message, plat::MessageReply reply) {
    auto op = text_of(message, "op");
    using Op = perm::ShellOperation;
    if (op == "closeRequestDone") {
        // The end of a close request the user made; it needs no right of its own.
        auto prevented = message.find("prevented");
        plat::finish_close_request(label, prevented != message.end() && prevented->is_boolean() && prevented->get<bool>());
        reply(envelope_ok(nullptr));
    } else if (op == "destroy") {
        if (!allowed(label, local, Op::WindowDestroy, reply)) return;
        reply(envelope_ok(nullptr));
        plat::post_to_main([label] { plat::destroy_web_window(label); });
    } else if (op == "toggleMaximize") {
        if (!allowed(label, local, Op::WindowToggleMaximize, reply)) return;
        plat::toggle_maximize_web_window(label);
        reply(envelope_ok(nullptr));
    } else if (op == "startDragging") {
        if (!allowed(label, local, Op::WindowStartDragging, reply)) return;
        plat::start_dragging_web_window(label);
        reply(envelope_ok(nullptr));
    } else if (op == "setBadgeCount") {
        if (!allowed(label, local, Op::WindowSetBadgeCount, reply)) return;
        std::optional<long long> count;
        auto value = message.find("count");
        if (value != message.end() && value->is_number_integer() && value->get<long long>() > 0)
            count = value->get<long long>();
        std::string desktop_id = std::string(product::kBundleIdentifier) + ".desktop";
        off_main([desktop_id, count] { plat::notify::set_launcher_count(desktop_id, count); });
        reply(envelope_ok(nullptr));
    } else {
        reject(reply, "The shell has no window call " + op);
    }
}

void call_notification(const std::string& label, bool local, const json& message, plat::MessageReply reply) {
    auto op = text_of(message, "op");
    using Op = perm::ShellOperation;
    if (op == "isPermissionGranted") {
        if (!allowed(label, local, Op::NotificationIsPermissionGranted, reply)) return;
        off_main([reply] { reply(envelope_ok(plat::notify::notifications_available())); });
    } else if (op == "requestPermission") {
        if (!allowed(label, local, Op::NotificationRequestPermission, reply)) return;
        // The desktop asks nobody: notifications can be shown when its service runs.
        off_main([reply] { reply(envelope_ok(plat::notify::notifications_available() ? "granted" : "denied")); });
    } else if (op == "notify") {
        if (!allowed(label, local, Op::NotificationNotify, reply)) return;
        auto title = text_of(message, "title");
        auto body = text_of(message, "body");
        off_main([reply, title, body] {
            if (auto why = plat::notify::send_notification(product::kProductName, title, body))
                logger()->debug("notification not shown: {}", *why);
            reply(envelope_ok(nullptr));
        });
    } else {
        reject(reply, "The shell has no notification call " + op);
    }
}

// Hands an allowed address to the default handler, off the main thread.
void open_address(std::string address, std::function<void(std::optional<std::string>)> done) {
    off_main([address = std::move(address), done = std::move(done)] { done(plat::open_default_uri(address)); });
}

void call_opener(const std::string& label, bool local, const json& message, plat::MessageReply reply) {
    auto op = text_of(message, "op");
    if (op != "openUrl") {
        reject(reply, "The shell has no opener call " + op);
        return;
    }
    if (!allowed(label, local, perm::ShellOperation::OpenerOpenUrl, reply)) return;
    auto url = text_of(message, "url");
    if (!perm::url_allowed(url)) {
        reject(reply, perm::url_refused_text(url));
        return;
    }
    open_address(url, [reply](std::optional<std::string> why) {
        if (why)
            reject(reply, *why);
        else
            reply(envelope_ok(nullptr));
    });
}

// A link the page could not follow itself: opened by the system when the
// window may open addresses and the address is one it may open.
void on_link(const std::string& label, const std::string& address) {
    if (!perm::operation_allowed(label, perm::ShellOperation::OpenerOpenUrl) || !perm::url_allowed(address)) {
        logger()->info("window {} may not open {}", label, address);
        return;
    }
    open_address(address, [address](std::optional<std::string> why) {
        if (why) logger()->warn("could not open {}: {}", address, *why);
    });
}

// ---- schemes -------------------------------------------------------------------

plat::SchemeAnswer not_found() { return {404, "text/plain; charset=utf-8", "Not found", {}}; }

plat::SchemeAnswer serve_asset(const std::string&, const std::string& path) {
    const assets::Asset* asset = assets::find(path);
    if (!asset) return not_found();
    auto bytes = assets::decompress(*asset);
    if (!bytes) {
        logger()->error("the embedded file {} does not decompress", path);
        return {500, "text/plain; charset=utf-8", "Broken file", {}};
    }
    plat::SchemeAnswer answer{200, std::string(asset->media_type), std::move(*bytes), {}};
    if (assets::is_html(*asset)) answer.headers.emplace_back("Content-Security-Policy", assets::page_policy(path));
    return answer;
}

// Answers from memory at once; before the setup hook ran every id is unknown.
plat::SchemeAnswer serve_print_document(const std::string&, const std::string& path) {
    std::shared_ptr<state::PrintDocuments> docs;
    if (g_running && g_running->app) docs = g_running->app->states.try_get<state::PrintDocuments>();
    auto response = print::print_response(path, docs.get());
    plat::SchemeAnswer answer{response.status, response.headers.front().second, std::move(response.body),
                              std::move(response.headers)};
    return answer;
}

// ---- test runs -------------------------------------------------------------------

// OSTREL_SHELL_TEST_SCRIPT names a script file that runs in every window once
// its page has loaded, as the body of an async function; each result is one
// JSON line on standard output and the process ends when all have reported.
// OSTREL_SHELL_TEST_WINDOWS opens more windows by label ("compose-x") beside
// "main". Windows the application opens later (compose_open) run the
// script too, and the process waits for their results as well. With
// OSTREL_SHELL_TEST_CLOSE set, every window is then asked to close as by its
// close button, and the process ends when they have.
// Used by the shell's end-to-end tests only.
constexpr const char* kTestScriptVariable = "OSTREL_SHELL_TEST_SCRIPT";
constexpr const char* kTestWindowsVariable = "OSTREL_SHELL_TEST_WINDOWS";
constexpr const char* kTestCloseVariable = "OSTREL_SHELL_TEST_CLOSE";
// OSTREL_SHELL_TEST_PRINT names a folder: a print window prints its page to
// "<label>.pdf" there instead of opening the print dialog, which nothing can
// answer in a test, and then reloads its page once, which must not print again.
constexpr const char* kTestPrintVariable = "OSTREL_SHELL_TEST_PRINT";

void report_test_result(const std::string& label, bool ok, const std::string& result) {
    auto& r = *g_running;
    if (!r.test_pending.erase(label)) return;
    json value = json::parse(result, nullptr, false);
    if (value.is_discarded()) value = result;
    json line{{"window", label}, {"ok", ok}, {"result", value}};
    std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    if (!r.test_pending.empty()) return;
    if (!env(kTestCloseVariable)) {
        plat::quit_main_loop(0);
        return;
    }
    for (auto& window : plat::web_window_labels()) plat::request_close_web_window(window);
}

std::function<void()> test_hook(const std::string& label) {
    auto& r = *g_running;
    if (!r.test_script) return {};
    r.test_pending.insert(label);
    return [label] {
        plat::run_page_script(label, *g_running->test_script,
                              [label](bool ok, std::string result) { report_test_result(label, ok, result); });
    };
}

// A window that could not be built will never report.
void forget_test_window(const std::string& label) { g_running->test_pending.erase(label); }

std::optional<std::filesystem::path> test_print_file(const std::string& label) {
    auto folder = env(kTestPrintVariable);
    if (!folder) return std::nullopt;
    return std::filesystem::path(std::string(*folder)) / (label + ".pdf");
}

std::function<void()> after_test_print(const std::string& label) {
    if (!env(kTestPrintVariable)) return {};
    return [label] {
        logger()->info("window {} printed to a file", label);
        plat::reload_web_window(label);
    };
}

std::vector<std::string> test_windows() {
    std::vector<std::string> labels;
    auto value = env(kTestWindowsVariable);
    if (!value) return labels;
    std::string text(*value);
    std::stringstream in(text);
    for (std::string label; std::getline(in, label, ',');)
        if (!label.empty()) labels.push_back(label);
    return labels;
}

// ---- building and running -------------------------------------------------------

std::optional<std::string> build(Running& r) {
    std::string error;
    if (!plat::init_toolkit(error)) return error;
    plat::set_application_identity(r.context.configuration.identifier);
    // The interface's own default, until its first call says otherwise.
    plat::set_dialog_language(plat::DialogLanguage::Arabic);
    plat::WebShellOptions options;
    options.website_data_dir = ostrel_platform::application_data_dir(r.context.configuration.identifier) / "webview";
    options.app_scheme = std::string(assets::kScheme);
    options.on_message = on_page_message;
    options.on_link = on_link;
    if (r.automation) options.automation_label = "main";
    if (!plat::init_web_shell(std::move(options), error)) return error;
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
    plat::WebWindowSpec w;
    w.label = settings.label;
    w.address = address;
    w.title = settings.title;
    w.width = settings.width;
    w.height = settings.height;
    w.min_width = settings.min_width;
    w.min_height = settings.min_height;
    w.icon_rgba.emplace(r.context.window_icon.begin(), r.context.window_icon.end());
    w.on_loaded = test_hook(settings.label);
    std::string error;
    if (!plat::create_web_window(std::move(w), error)) return error;
    return std::nullopt;
}

// The first account's first session slot connects and logs in while the
// page loads, so the interface's first command finds it ready. A failure
// leaves the slot empty: the command then connects and reports it itself.
void warm_first_session(const std::shared_ptr<App>& app) {
    auto state = state::try_app_state(*app);
    if (!state) return;
    auto accounts = commands::all_accounts(*state->store);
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
        std::cerr << "Failed to setup app: error encountered during setup hook: " << outcome.error().text << std::endl;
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
