// What the parts of the process entry share: the window shell on GTK, the
// running application and what start-up assembles for it, the page's calls,
// the schemes and the test runs. start.cpp builds and runs; each of the
// start_*.cpp files holds one of the other parts. No other file includes it.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/shell.h"
#include "app/shell/permissions.h"
#include "app/shell/router.h"
#include "app/shell/setup.h"
#include "app/shell/start.h"
#include "core/log.h"
#include "platform/dialog_script.h"
#include "platform/gtk/dialogs.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/web_shell.h"
#include "platform/open_default.h"

namespace ovelta_lib::start {

using nlohmann::json;
using nlohmann::ordered_json;
namespace plat = ostrel_platform;
namespace perm = permissions;

inline auto logger() { return pevo_core::log::get("ovelta_lib::start"); }

// The platform's window from what every window names of itself: the windows
// opened at start and those the application opens later.
template <typename Settings>
plat::WebWindowSpec window_spec(const Settings& s, const std::string& address) {
    plat::WebWindowSpec w;
    w.label = s.label;
    w.address = address;
    w.title = s.title;
    w.width = s.width;
    w.height = s.height;
    w.min_width = s.min_width;
    w.min_height = s.min_height;
    return w;
}

inline std::optional<std::string_view> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
}

// ---- pages and payloads (start.cpp) ----------------------------------------------

std::string page_address(std::string_view page);
bool is_local_page(std::string_view address);
std::vector<plat::DialogFilter> to_platform(const std::vector<FileFilter>& filters);
std::string payload_text(const ordered_json& payload);

// ---- test runs (start_test_runs.cpp) ----------------------------------------------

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

// On the main thread.
std::function<void()> test_hook(const std::string& label);
// A window that could not be built will never report.
void forget_test_window(const std::string& label);
std::optional<std::filesystem::path> test_print_file(const std::string& label);
std::function<void()> after_test_print(const std::string& label);
// The windows OSTREL_SHELL_TEST_WINDOWS names.
std::vector<std::string> test_windows();

// ---- the window shell on GTK ------------------------------------------------------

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
            return shell_error("a window can show only our own pages, not " + spec.page);
        }
        plat::WebWindowSpec w = window_spec(spec, address);
        w.position = spec.position;
        w.drag_and_drop = spec.drag_and_drop;
        w.icon_rgba = icon_;
        if (spec.on_event) w.on_destroyed = [fn = spec.on_event] { fn(WindowEvent::Destroyed); };
        w.isolated = spec.isolated;
        w.allow_navigation = spec.allow_navigation;
        auto error = plat::call_on_main([w = std::move(w), loaded = spec.on_loaded,
                                         isolated = spec.isolated]() mutable -> std::optional<std::string> {
            std::string label = w.label;
            // The test script runs in pages that run scripts at all; test runs only.
            auto hook = isolated ? std::function<void()>() : test_hook(label);
            if (hook && loaded)
                w.on_loaded = [hook, loaded] { hook(), loaded(); };
            else
                w.on_loaded = hook ? hook : loaded;
            auto made = plat::create_web_window(std::move(w));
            if (made) return std::nullopt;
            forget_test_window(label);
            return std::move(made).error().text;
        });
        if (error) return shell_error(*error);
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
            auto printed = plat::print_web_window(label, dialog.title, dialog.file_name, test_print_file(label),
                                                  after_test_print(label));
            if (printed) return std::nullopt;
            return std::move(printed).error().text;
        });
        if (error) return shell_error(*error);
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
            if (!answer) return shell_error(std::move(answer).error().text);
            return std::move(*answer);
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
        if (auto opened = plat::open_default_uri(address); !opened) return shell_error(std::move(opened).error().text);
        return pevo_core::ok();
    }

    ShellResult<void> open_file(const std::filesystem::path& path) override {
        if (auto opened = plat::open_default_file(path); !opened) return shell_error(std::move(opened).error().text);
        return pevo_core::ok();
    }

private:
    std::optional<CommandError> dialog_refusal() const {
        if (!dialogs_) return shell_error("native dialogs are not available");
        // The dialog runs on the main loop; waiting for it there would never end.
        if (plat::on_main_thread()) return shell_error("a dialog can't be opened from the main thread");
        return std::nullopt;
    }

    template <typename Fn>
    ShellResult<void> by_label(std::string_view label, Fn fn) {
        bool found = plat::call_on_main([label = std::string(label), fn] { return fn(label); });
        if (!found) return shell_error("no window labelled " + std::string(label));
        return pevo_core::ok();
    }

    std::vector<unsigned char> icon_;
    std::atomic<bool> dialogs_{false};
};

// ---- what start-up assembles (start.cpp) -------------------------------------------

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
    std::function<CommandResult<std::shared_ptr<App>>(std::shared_ptr<Shell>)> setup_hook;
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

extern Running* g_running;

// ---- the page's calls (start_page.cpp) ----------------------------------------------

void on_page_message(const std::string& label, const std::string& page, std::string text, plat::MessageReply reply);
void on_link(const std::string& label, const std::string& address);
void call_mark(const std::string& label, bool local, const json& message, plat::MessageReply reply);
void call_snapshot(const std::string& label, bool local, const json& message, plat::MessageReply reply);
void call_listen(const std::string& label, bool local, const json& message, plat::MessageReply reply);
void call_window(const std::string& label, bool local, const json& message, plat::MessageReply reply);
void call_notification(const std::string& label, bool local, const json& message, plat::MessageReply reply);
void call_opener(const std::string& label, bool local, const json& message, plat::MessageReply reply);

// ---- schemes (start_schemes.cpp) ----------------------------------------------------

plat::SchemeAnswer serve_asset(const std::string& host, const std::string& path);
// Answers from memory at once; before the setup hook ran every id is unknown.
plat::SchemeAnswer serve_print_document(const std::string& host, const std::string& path);

}  // namespace ovelta_lib::start
