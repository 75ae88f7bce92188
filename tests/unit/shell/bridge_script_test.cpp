// The injected bridge script, run by node against a scripted native side.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/gtk/bridge_script.h"

namespace {

// Passes if node exits with 0 and the harness also prints its closing line, so a harness that
// stops early with status 0 still fails. It needs OSTREL_SOURCE_DIR and node on the path.
TEST(BridgeScript, PageSideOfTheChannel) {
    const char* source = std::getenv("OSTREL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    auto dir = std::filesystem::temp_directory_path() / ("ostrel-bridge-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto script = dir / "bridge.js";
    // The label holds U+2028, a line separator that older JavaScript forbids unescaped in string
    // literals. The temporary stream closes at the end of the statement, so node finds a complete
    // file.
    std::ofstream(script) << ostrel_platform::bridge_script("compose-a\u2028b", "ostrel", "__dispatch_test");

    std::string cmd = "node " + (std::filesystem::path(source) / "tests/unit/shell/bridge_harness.mjs").string() +
                      " " + script.string() + " __dispatch_test 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    int status = ::pclose(pipe);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("all checks passed"), std::string::npos) << output;
}

}  // namespace
