// ostrel-drive: the application without windows, for tests. It runs the real
// setup hook on a given data folder and puts a stand-in shell in place of the
// windows: events, window operations, dialogs and default-handler opens
// become JSON lines on standard output; dialogs are answered from a script.
//
// Input, one JSON object a line: {"window": "main", "cmd": "...", "args": {...}},
// with "lang" ("ar" or "en") as a page's bridge sends it, when given.
// Output, one line per input line and in input order, however the commands
// finish: {"ok": result}, {"error": {"code", "message"}}, {"rejected": text},
// or {"invalid": reason} for a line that is no such object. Lines of what the
// shell was asked to do are written as they happen, between the answers.
// The stand-in starts with the window "main" open, and a window that an input
// line names counts as open from that line on. Dialogs take their answers in
// order from --dialogs FILE, a JSON list: null (cancelled), a list of paths
// (open dialog), a path (save dialog), true or false (message dialog), or
// {"error": text} for a dialog that fails.
// The line {"wait": "contacts"} is answered {"ok": null} once every write of
// "contacts.json" asked for so far is done, for tests that read the file.
// The line {"advance": N} moves the monotonic clock of the picked-file
// registries N seconds on, for tests of how long a pick counts.
// When standard input ends, the driver writes the outstanding answers and exits.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/log_settings.h"
#include "app/shell/permissions.h"
#include "app/shell/router.h"
#include "app/shell/setup.h"
#include "app/base/shell.h"
#include "app/state/state.h"
#include "app/store/contacts.h"
#include "core/log.h"

namespace {

using nlohmann::ordered_json;
namespace asio = boost::asio;

std::string line_text(const ordered_json& line) {
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_line(std::string text) {
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The driver's "main thread": everything that reaches the output, and every
// window event, runs here in order, as it would on the GTK main loop.
struct MainLoop {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);

    template <typename Fn>
    void post(Fn&& fn) {
        asio::post(io, std::forward<Fn>(fn));
    }
};

// The dialog answers of --dialogs, handed out in order.
class DialogScript {
public:
    bool load(const std::string& path, std::string& error) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = "cannot read " + path;
            return false;
        }
        auto parsed = nlohmann::json::parse(in, nullptr, false);
        if (!parsed.is_array()) {
            error = path + " must hold a JSON list of answers";
            return false;
        }
        for (auto& a : parsed) answers_.push_back(std::move(a));
        return true;
    }

    // The next answer, or a shell failure when the script has none left or
    // the answer is {"error": text}.
    ovelta_lib::ShellResult<nlohmann::json> next() {
        std::lock_guard lock(mutex_);
        if (answers_.empty()) return ovelta_lib::shell_error("no dialog answer left in the script");
        nlohmann::json a = std::move(answers_.front());
        answers_.pop_front();
        if (a.is_object() && a.contains("error") && a["error"].is_string())
            return ovelta_lib::shell_error(a["error"].get<std::string>());
        return a;
    }

private:
    std::mutex mutex_;
    std::deque<nlohmann::json> answers_;
};

ordered_json filters_json(const std::vector<ovelta_lib::FileFilter>& filters) {
    ordered_json out = ordered_json::array();
    for (const auto& f : filters) out.push_back(ordered_json{{"name", f.name}, {"extensions", f.extensions}});
    return out;
}

class DriveShell final : public ovelta_lib::Shell {
public:
    DriveShell(MainLoop& loop, DialogScript& script) : loop_(loop), script_(script) { windows_.insert("main"); }

    ovelta_lib::ShellResult<void> emit_to(std::string_view label, std::string_view event,
                                          ordered_json payload) override {
        if (has_window(label)) record_event(std::string(label), std::string(event), std::move(payload));
        return {};
    }

    ovelta_lib::ShellResult<void> emit_matching(std::string_view pattern, std::string_view event,
                                                ordered_json payload) override {
        for (const auto& label : window_labels())
            if (ovelta_lib::permissions::label_matches(pattern, label))
                record_event(label, std::string(event), payload);
        return {};
    }

    // A call can only come from an open window: the window an input line
    // names is open from then on, until something destroys it.
    void adopt_window(const std::string& label) {
        std::lock_guard lock(mutex_);
        windows_.insert(label);
    }

    std::vector<std::string> window_labels() override {
        std::lock_guard lock(mutex_);
        return {windows_.begin(), windows_.end()};
    }

    bool has_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        return windows_.count(std::string(label)) > 0;
    }

    ovelta_lib::ShellResult<void> create_window(ovelta_lib::WindowSpec spec) override {
        {
            std::lock_guard lock(mutex_);
            if (!windows_.insert(spec.label).second)
                return ovelta_lib::shell_error("a window labelled " + spec.label + " already exists");
            handlers_[spec.label] = spec.on_event;
        }
        ordered_json line{{"shell", "create_window"}, {"window", spec.label}, {"page", spec.page},
                          {"title", spec.title},      {"width", spec.width},  {"height", spec.height},
                          {"minWidth", spec.min_width}, {"minHeight", spec.min_height}};
        record(std::move(line));
        return {};
    }

    ovelta_lib::ShellResult<void> focus_window(std::string_view label) override {
        return window_op("focus_window", label, {});
    }
    ovelta_lib::ShellResult<void> present_window(std::string_view label) override {
        return window_op("present_window", label, {});
    }
    ovelta_lib::ShellResult<void> set_window_title(std::string_view label, std::string_view title) override {
        return window_op("set_window_title", label, std::string(title));
    }

    ovelta_lib::ShellResult<void> destroy_window(std::string_view label) override {
        std::function<void(ovelta_lib::WindowEvent)> handler;
        {
            std::lock_guard lock(mutex_);
            if (!windows_.erase(std::string(label))) return ovelta_lib::shell_error("no window labelled " + std::string(label));
            if (auto it = handlers_.find(std::string(label)); it != handlers_.end()) {
                handler = std::move(it->second);
                handlers_.erase(it);
            }
        }
        record(ordered_json{{"shell", "destroy_window"}, {"window", std::string(label)}});
        if (handler) loop_.post([handler] { handler(ovelta_lib::WindowEvent::Destroyed); });
        return {};
    }

    // A page that never loads here is never printed; the line is for completeness.
    ovelta_lib::ShellResult<void> print_window(std::string_view label, ovelta_lib::PrintDialog) override {
        return window_op("print_window", label, {});
    }

    ovelta_lib::ShellResult<std::optional<std::vector<std::filesystem::path>>> pick_files(
        ovelta_lib::OpenDialog dialog) override {
        record(ordered_json{{"dialog", "open"},
                            {"title", dialog.title},
                            {"filters", filters_json(dialog.filters)},
                            {"multiple", dialog.multiple}});
        auto a = script_.next();
        if (!a) return std::move(a).error();
        using Paths = std::optional<std::vector<std::filesystem::path>>;
        if (a->is_null()) return Paths();
        if (!a->is_array()) return ovelta_lib::shell_error("the scripted open-dialog answer is not a list of paths");
        std::vector<std::filesystem::path> paths;
        for (const auto& p : *a) {
            if (!p.is_string()) return ovelta_lib::shell_error("the scripted open-dialog answer is not a list of paths");
            paths.emplace_back(p.get<std::string>());
        }
        return Paths(std::move(paths));
    }

    ovelta_lib::ShellResult<std::optional<std::filesystem::path>> pick_save_path(
        ovelta_lib::SaveDialog dialog) override {
        record(ordered_json{{"dialog", "save"},
                            {"title", dialog.title},
                            {"fileName", dialog.file_name},
                            {"filters", filters_json(dialog.filters)}});
        auto a = script_.next();
        if (!a) return std::move(a).error();
        using Path = std::optional<std::filesystem::path>;
        if (a->is_null()) return Path();
        if (!a->is_string()) return ovelta_lib::shell_error("the scripted save-dialog answer is not a path");
        return Path(std::filesystem::path(a->get<std::string>()));
    }

    ovelta_lib::ShellResult<bool> show_message(ovelta_lib::MessageDialog dialog) override {
        static constexpr const char* kinds[] = {"info", "warning", "error"};
        static constexpr const char* buttons[] = {"ok", "okCancel", "yesNo"};
        record(ordered_json{{"dialog", "message"},
                            {"title", dialog.title},
                            {"message", dialog.message},
                            {"kind", kinds[static_cast<int>(dialog.kind)]},
                            {"buttons", buttons[static_cast<int>(dialog.buttons)]}});
        auto a = script_.next();
        if (!a) return std::move(a).error();
        if (!a->is_boolean()) return ovelta_lib::shell_error("the scripted message-dialog answer is not true or false");
        return a->get<bool>();
    }

    ovelta_lib::ShellResult<void> open_url(std::string_view address) override {
        record(ordered_json{{"opened", std::string(address)}});
        return {};
    }

    ovelta_lib::ShellResult<void> open_file(const std::filesystem::path& path) override {
        record(ordered_json{{"opened", path.string()}});
        return {};
    }

private:
    ovelta_lib::ShellResult<void> window_op(const char* op, std::string_view label, std::optional<std::string> title) {
        if (!has_window(label)) return ovelta_lib::shell_error("no window labelled " + std::string(label));
        ordered_json line{{"shell", op}, {"window", std::string(label)}};
        if (title) line["title"] = *title;
        record(std::move(line));
        return {};
    }

    void record_event(std::string label, std::string event, ordered_json payload) {
        record(ordered_json{{"event", std::move(event)}, {"window", std::move(label)}, {"payload", std::move(payload)}});
    }

    void record(ordered_json line) {
        loop_.post([line = std::move(line)] { write_line(line_text(line)); });
    }

    MainLoop& loop_;
    DialogScript& script_;
    std::mutex mutex_;
    std::set<std::string> windows_;
    std::map<std::string, std::function<void(ovelta_lib::WindowEvent)>> handlers_;
};

// Answers in input order: a finished answer waits until those before it are out.
class Answers {
public:
    size_t reserve() {
        slots_.emplace_back();
        return slots_.size() - 1;
    }
    void complete(size_t index, const ordered_json& line) { complete_text(index, line_text(line)); }
    void complete_text(size_t index, std::string line) {
        slots_[index] = std::move(line);
        while (next_ < slots_.size() && slots_[next_]) {
            write_line(std::move(*slots_[next_]));
            slots_[next_].reset();
            ++next_;
        }
    }
    bool all_written() const { return next_ == slots_.size(); }

private:
    std::deque<std::optional<std::string>> slots_;
    size_t next_ = 0;
};

std::string answer_line(ovelta_lib::Outcome outcome) {
    switch (outcome.kind) {
        case ovelta_lib::Outcome::Kind::Ok:
            return "{\"ok\":" + ovelta_lib::value_text(std::move(outcome)) + "}";
        case ovelta_lib::Outcome::Kind::Error: return line_text(ordered_json{{"error", std::move(outcome.value)}});
        case ovelta_lib::Outcome::Kind::Rejected: break;
    }
    return line_text(ordered_json{{"rejected", std::move(outcome.value)}});
}

int usage() {
    std::fputs("usage: ostrel-drive --data-dir DIR [--dialogs FILE]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> data_dir, dialogs;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if ((a == "--data-dir" || a == "--dialogs") && i + 1 < argc) {
            (a == "--data-dir" ? data_dir : dialogs) = argv[++i];
        } else {
            return usage();
        }
    }
    if (!data_dir) return usage();

    pevo_core::log::log_to_stderr();  // standard output carries the answers
    pevo_core::log::set_colour(false);
    // The filter as the windowed client takes it (OSTREL_LOG, else the default).
    const char* filter = std::getenv(ovelta_lib::start::kLogFilterVariable.data());
    pevo_core::log::set_filter(
        ovelta_lib::start::log_settings_from(std::nullopt, filter ? std::optional<std::string_view>(filter) : std::nullopt)
            .filter);

    MainLoop loop;
    DialogScript script;
    if (dialogs) {
        std::string error;
        if (!script.load(*dialogs, error)) {
            std::fprintf(stderr, "ostrel-drive: %s\n", error.c_str());
            return 2;
        }
    }
    auto shell = std::make_shared<DriveShell>(loop, script);

    auto setup = ovelta_lib::setup::setup_app(shell, {std::filesystem::path(*data_dir)});
    if (!setup) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     setup.error().message.c_str());
        return 1;
    }
    std::shared_ptr<ovelta_lib::App> app = std::move(setup).value();
    auto clock_offset = std::make_shared<std::atomic<long long>>(0);
    auto moved_clock = [clock_offset] {
        return std::chrono::steady_clock::now() + std::chrono::seconds(clock_offset->load());
    };
    app->states.try_get<ovelta_lib::state::PickedPictures>()->now = moved_clock;
    app->states.try_get<ovelta_lib::state::PickedMailFiles>()->now = moved_clock;

    Answers answers;
    bool input_ended = false;
    auto finish_if_done = [&] {
        if (input_ended && answers.all_written()) loop.work.reset();
    };

    auto handle_line = [&](const std::string& text) {
        size_t slot = answers.reserve();
        // The strict reader, as the shell reads a page's calls: a member given
        // twice in the arguments refuses the call.
        auto parsed = pevo_core::strict_json::parse(text);
        const pevo_core::strict_json::Node* window_node = nullptr;
        const pevo_core::strict_json::Node* cmd_node = nullptr;
        const pevo_core::strict_json::Node* args_node = nullptr;
        const pevo_core::strict_json::Node* lang_node = nullptr;
        bool readable = parsed && parsed->kind == pevo_core::strict_json::Node::Kind::Object;
        if (readable) {
            for (const auto& [key, value] : parsed->members) {
                const pevo_core::strict_json::Node** slot_of =
                    key == "window" ? &window_node
                    : key == "cmd"  ? &cmd_node
                    : key == "args" ? &args_node
                    : key == "lang" ? &lang_node
                                    : nullptr;
                if (!slot_of) continue;
                if (*slot_of) readable = false;  // which of the two would count is anyone's guess
                *slot_of = &value;
            }
        }
        // {"wait": "contacts"}: answered once the recent contacts are on disk,
        // so a test can read the file after the commands before it.
        if (readable && parsed->members.size() == 1 && parsed->members[0].first == "wait" &&
            parsed->members[0].second.is_string() && parsed->members[0].second.text == "contacts") {
            ovelta_lib::contacts::wait_until_written();
            answers.complete(slot, ordered_json{{"ok", nullptr}});
            return;
        }
        if (readable && parsed->members.size() == 1 && parsed->members[0].first == "advance" &&
            parsed->members[0].second.kind == pevo_core::strict_json::Node::Kind::Number) {
            *clock_offset += static_cast<long long>(std::stod(parsed->members[0].second.text));
            answers.complete(slot, ordered_json{{"ok", nullptr}});
            return;
        }
        if (!readable || !window_node || !window_node->is_string() || !cmd_node || !cmd_node->is_string()) {
            answers.complete(slot, ordered_json{{"invalid", "not an object with the texts \"window\" and \"cmd\""}});
            return;
        }
        std::string cmd = cmd_node->text;
        auto args = ovelta_lib::router::read_call_args(cmd, args_node);
        std::string window = window_node->text;
        shell->adopt_window(window);
        if (lang_node && lang_node->is_string())
            if (auto language = ovelta_lib::ui_language_named(lang_node->text)) shell->note_interface_language(*language);
        ovelta_lib::router::invoke_read(app, window, cmd,
                                   std::move(args), [&loop, &answers, &finish_if_done, slot](ovelta_lib::Outcome o) {
                                       loop.post([&answers, &finish_if_done, slot, o = std::move(o)]() mutable {
                                           answers.complete_text(slot, answer_line(std::move(o)));
                                           finish_if_done();
                                       });
                                   });
    };

    // Reading blocks, so it has a thread of its own; every line is handled on
    // the loop, one after the other, in input order.
    std::thread reader([&] {
        std::string text;
        while (std::getline(std::cin, text)) {
            if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
            loop.post([&handle_line, text] { handle_line(text); });
        }
        loop.post([&] {
            input_ended = true;
            finish_if_done();
        });
    });

    loop.io.run();
    reader.join();
    // Background tasks may still run; what they would say after the last
    // answer goes nowhere.
    app->runtime->stop();
    ovelta_lib::contacts::wait_until_written();
    return 0;
}
