// A shell that records what the commands ask of it and answers dialogs from
// a queue, with a real application (setup hook, run time) around it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/shell/router.h"
#include "app/shell/setup.h"
#include "app/base/shell.h"
#include "app/state/state.h"
#include "app/shell/permissions.h"

namespace compose_test {

using ovelta_lib::shell_error;
using ovelta_lib::ShellResult;

// One entry stands for one window reached: label is the receiving window, also when the event was
// sent to a pattern.
struct Emitted {
    std::string label, event;
    nlohmann::ordered_json payload;
};

// Windows are just labels in a set. The methods that touch the fields lock mutex, which is not
// recursive: a test locks it to read the fields, and must let go before it calls a shell method or
// a command that ends in one.
class FakeShell final : public ovelta_lib::Shell {
public:
    std::mutex mutex;
    // "main" is there from the start, so events and operations on it work without a create_window
    // call.
    std::set<std::string> windows{"main"};
    std::vector<ovelta_lib::WindowSpec> created;
    // Entries stay after their window is destroyed; a new window with the same label replaces its
    // entry.
    std::map<std::string, std::function<void(ovelta_lib::WindowEvent)>> handlers;
    std::vector<Emitted> emitted;
    std::vector<std::string> ops;  // "focus compose-a", "present compose-a", "title compose-a X", "destroy ..."
    // Stays set once used, so every later create_window fails as well until the test resets it.
    std::optional<std::string> fail_create;
    // Each element is a whole result, so a test can queue paths, an empty optional or an error.
    // The queue must be filled before the command runs, because front() on an empty deque is
    // undefined; the same goes for save_answers.
    std::deque<ShellResult<std::optional<std::vector<std::filesystem::path>>>> open_answers;
    std::deque<ShellResult<std::optional<std::filesystem::path>>> save_answers;
    std::vector<ovelta_lib::MessageDialog> messages;
    std::vector<std::filesystem::path> opened;

    // An event to a window that is not open is dropped without an entry, and the call still
    // succeeds.
    ShellResult<void> emit_to(std::string_view label, std::string_view event, nlohmann::ordered_json payload) override {
        std::lock_guard lock(mutex);
        if (windows.count(std::string(label))) emitted.push_back({std::string(label), std::string(event), payload});
        return {};
    }
    ShellResult<void> emit_matching(std::string_view pattern, std::string_view event,
                                    nlohmann::ordered_json payload) override {
        std::lock_guard lock(mutex);
        for (const auto& w : windows)
            if (ovelta_lib::permissions::label_matches(pattern, w)) emitted.push_back({w, std::string(event), payload});
        return {};
    }
    std::vector<std::string> window_labels() override {
        std::lock_guard lock(mutex);
        return {windows.begin(), windows.end()};
    }
    bool has_window(std::string_view label) override {
        std::lock_guard lock(mutex);
        return windows.count(std::string(label)) > 0;
    }
    ShellResult<void> create_window(ovelta_lib::WindowSpec spec) override {
        std::lock_guard lock(mutex);
        // Returns before anything is changed, so a failed creation leaves no label, handler or
        // spec behind.
        if (fail_create) return shell_error(*fail_create);
        windows.insert(spec.label);
        handlers[spec.label] = spec.on_event;
        // Moved last, because the two lines above still read label and on_event from spec.
        created.push_back(std::move(spec));
        return {};
    }
    // Takes the lock itself, so its callers must not hold it. An unknown label gives an error and
    // leaves no entry in ops.
    ShellResult<void> op(std::string what, std::string_view label) {
        std::lock_guard lock(mutex);
        if (!windows.count(std::string(label))) return shell_error("no window " + std::string(label));
        ops.push_back(what + " " + std::string(label));
        return {};
    }
    ShellResult<void> focus_window(std::string_view label) override { return op("focus", label); }
    ShellResult<void> present_window(std::string_view label) override { return op("present", label); }
    ShellResult<void> set_window_title(std::string_view label, std::string_view title) override {
        // The title goes into the verb, so title X on compose-a is recorded as "title[X]
        // compose-a".
        return op("title[" + std::string(title) + "]", label);
    }
    // The handler is copied under the lock but called after it is released, since it may call back
    // into the shell and would then lock the same mutex twice.
    ShellResult<void> destroy_window(std::string_view label) override {
        std::function<void(ovelta_lib::WindowEvent)> handler;
        {
            std::lock_guard lock(mutex);
            // erase returns how many labels it removed, so a second destroy of the same window
            // gets 0, fails, and delivers no second event.
            if (!windows.erase(std::string(label))) return shell_error("no window");
            ops.push_back("destroy " + std::string(label));
            handler = handlers[std::string(label)];
        }
        // The real shell delivers the event later, on its own thread.
        if (handler) handler(ovelta_lib::WindowEvent::Destroyed);
        return {};
    }
    ShellResult<void> print_window(std::string_view label, ovelta_lib::PrintDialog) override { return op("print", label); }
    ShellResult<std::optional<std::vector<std::filesystem::path>>> pick_files(ovelta_lib::OpenDialog d) override {
        std::lock_guard lock(mutex);
        // These checks run inside the fake, so a wrongly set up dialog fails whichever test opened
        // it.
        EXPECT_TRUE(d.multiple);
        EXPECT_EQ(d.title, "إرفاق ملف");  // the interface's words, Arabic before a page has said
        EXPECT_TRUE(d.filters.empty());
        // The answer is moved out before pop_front destroys the element it was in.
        auto a = std::move(open_answers.front());
        open_answers.pop_front();
        return a;
    }
    ShellResult<std::optional<std::filesystem::path>> pick_save_path(ovelta_lib::SaveDialog d) override {
        std::lock_guard lock(mutex);
        ops.push_back("save-dialog " + d.file_name);
        auto a = std::move(save_answers.front());
        save_answers.pop_front();
        return a;
    }
    ShellResult<bool> show_message(ovelta_lib::MessageDialog d) override {
        std::lock_guard lock(mutex);
        messages.push_back(d);
        // Recorded in ops as well as in messages, so a test can see whether the warning came
        // before or after a save dialog.
        ops.push_back("warning");
        return true;
    }
    ShellResult<void> open_url(std::string_view) override { return shell_error("not here"); }
    ShellResult<void> open_file(const std::filesystem::path& p) override {
        std::lock_guard lock(mutex);
        opened.push_back(p);
        return {};
    }
};

// The application over a temporary data folder with the fake shell.
class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ostrel-compose-XXXXXX";
        // mkdtemp writes the unique name over the X's, which is why tmpl is a writable array and
        // each test gets its own folder.
        dir_ = mkdtemp(tmpl);
        shell_ = std::make_shared<FakeShell>();
        auto made = ovelta_lib::setup::setup_app(shell_, {dir_ / "data"});
        ASSERT_TRUE(made.has_value());
        app_ = std::move(made).value();
    }
    void TearDown() override {
        // The run time stops before its folder is deleted. app_ is still null if SetUp ended at
        // its ASSERT.
        if (app_) app_->runtime->stop();
        std::filesystem::remove_all(dir_);
    }
    // Runs a command as the given window and waits for its outcome. The reply may come on another
    // thread, so it travels through a promise that the lambda co-owns. It must come only once: a
    // second set_value throws.
    ovelta_lib::Outcome call(std::string_view window, std::string_view cmd, nlohmann::json args = nlohmann::json::object()) {
        auto promise = std::make_shared<std::promise<ovelta_lib::Outcome>>();
        auto answer = promise->get_future();
        ovelta_lib::router::invoke(app_, window, cmd, std::move(args),
                                   [promise](ovelta_lib::Outcome o) { promise->set_value(std::move(o)); });
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return answer.get();
    }
    // Past the window permissions, to reach the command's own caller check.
    ovelta_lib::Outcome call_past_acl(std::string_view window, std::string_view cmd,
                                      nlohmann::json args = nlohmann::json::object()) {
        auto promise = std::make_shared<std::promise<ovelta_lib::Outcome>>();
        auto answer = promise->get_future();
        ovelta_lib::Reply reply = [promise](ovelta_lib::Outcome o) { promise->set_value(std::move(o)); };
        EXPECT_TRUE(ovelta_lib::router::route_command(app_, window, cmd, std::move(args), reply));
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return answer.get();
    }
    // Builds the expected outcome, so that one EXPECT_EQ compares code and message together.
    static ovelta_lib::Outcome error(std::string code, std::string message) {
        return ovelta_lib::Outcome::error({std::move(code), std::move(message)});
    }

    std::filesystem::path dir_;
    // Kept beside app_, which holds the same shell, so tests can queue answers and read what was
    // recorded.
    std::shared_ptr<FakeShell> shell_;
    std::shared_ptr<ovelta_lib::App> app_;
};

}  // namespace compose_test
