// A shell with no windows, for running commands in-process through the router
// where no command opens a window or a dialog: events go nowhere, "main" is
// the only window, and every window operation and dialog fails.
#pragma once

#include "app/base/shell.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel_test {

class NoWindows : public ovelta_lib::Shell {
public:
    using ordered_json = nlohmann::ordered_json;
    ovelta_lib::ShellResult<void> emit_to(std::string_view, std::string_view, ordered_json) override { return {}; }
    ovelta_lib::ShellResult<void> emit_matching(std::string_view, std::string_view, ordered_json) override {
        return {};
    }
    std::vector<std::string> window_labels() override { return {"main"}; }
    bool has_window(std::string_view label) override { return label == "main"; }
    ovelta_lib::ShellResult<void> create_window(ovelta_lib::WindowSpec) override { return no(); }
    ovelta_lib::ShellResult<void> focus_window(std::string_view) override { return no(); }
    ovelta_lib::ShellResult<void> present_window(std::string_view) override { return no(); }
    ovelta_lib::ShellResult<void> set_window_title(std::string_view, std::string_view) override { return no(); }
    ovelta_lib::ShellResult<void> destroy_window(std::string_view) override { return no(); }
    ovelta_lib::ShellResult<std::optional<std::vector<std::filesystem::path>>> pick_files(
        ovelta_lib::OpenDialog) override {
        return ovelta_lib::shell_error("no dialogs");
    }
    ovelta_lib::ShellResult<std::optional<std::filesystem::path>> pick_save_path(ovelta_lib::SaveDialog) override {
        return ovelta_lib::shell_error("no dialogs");
    }
    ovelta_lib::ShellResult<bool> show_message(ovelta_lib::MessageDialog) override {
        return ovelta_lib::shell_error("no dialogs");
    }
    ovelta_lib::ShellResult<void> open_url(std::string_view) override { return no(); }
    ovelta_lib::ShellResult<void> open_file(const std::filesystem::path&) override { return no(); }

private:
    static ovelta_lib::ShellResult<void> no() { return ovelta_lib::shell_error("no windows"); }
};

}  // namespace ostrel_test
