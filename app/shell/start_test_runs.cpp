/*
 * Runs the test script in the windows and ends the run once they have reported. test_hook puts a
 * label into test_pending, and report_test_result takes it out when the script's result arrives;
 * the removal that empties the set quits the main loop or asks the open windows to close. The set
 * has no lock, so its users must share one thread.
 */
#include <iostream>
#include <sstream>

#include "app/shell/start_parts.h"

namespace ovelta_lib::start {

// ---- test runs -------------------------------------------------------------------

namespace {

void report_test_result(const std::string& label, bool ok, const std::string& result) {
    auto& r = *g_running;
    // A label that is no longer pending prints nothing, so a second result can't end the run
    // again.
    if (!r.test_pending.erase(label)) return;
    json value = json::parse(result, nullptr, false);
    // Text that is not JSON, such as an error message, is printed as a JSON string.
    if (value.is_discarded()) value = result;
    json line{{"window", label}, {"ok", ok}, {"result", value}};
    // Invalid UTF-8 is replaced, as dump would otherwise throw.
    std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    if (!r.test_pending.empty()) return;
    if (!env(kTestCloseVariable)) {
        plat::quit_main_loop(0);
        return;
    }
    for (auto& window : plat::web_window_labels()) plat::request_close_web_window(window);
}

}  // namespace

std::function<void()> test_hook(const std::string& label) {
    auto& r = *g_running;
    if (!r.test_script) return {};
    // Counted before the page loads, so a slow window keeps the run open.
    r.test_pending.insert(label);
    return [label] {
        plat::run_page_script(label, *g_running->test_script,
                              [label](plat::PlatformResult<std::string> result) {
                                  report_test_result(label, result.has_value(), result ? *result : result.error().text);
                              });
    };
}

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
    // Empty names are dropped: "a,,b" gives "a" and "b".
    for (std::string label; std::getline(in, label, ',');)
        if (!label.empty()) labels.push_back(label);
    return labels;
}

}  // namespace ovelta_lib::start
