// Start-up: the logging settings from the environment, the installed
// facility with GLib's records, and the application context.
#include <glib.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/start.h"

namespace {

using namespace ovelta_lib::start;
using spdlog::level::level_enum;

// Keeps each record as one "logger level text" line for comparison. base_sink calls sink_it_ under
// its mutex, but lines is read without it, so a test must remove the sink before looking.
class Capture : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines;

protected:
    // The message's views are valid just for this call and need not end in NUL, so name and
    // payload are copied by length. The level is written with spdlog's own word, "warning" for
    // warn.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines.push_back(std::string(msg.logger_name.data(), msg.logger_name.size()) + " " +
                        std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                        std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
};

// Unset and empty both leave colour on. Another value turns it off whatever it says, so "0" works
// like "1", and bytes that are not UTF-8 count as unset.
TEST(LogSettings, ColourFollowsNoColor) {
    struct Case {
        std::optional<std::string_view> no_color;
        bool colour;
    } cases[] = {
        {std::nullopt, true}, {"", true}, {"0", false}, {"1", false}, {"yes", false}, {"\xff\xfe", true},
    };
    for (auto& c : cases)
        EXPECT_EQ(log_settings_from(c.no_color, std::nullopt).colour, c.colour)
            << (c.no_color ? std::string(*c.no_color) : "(unset)");
}

// Each row asks which level a target gets under one value of the variable. "ovelta_library" stays
// at info because a directive covers a module and what follows it after "::", not every name that
// begins with the same letters.
TEST(LogSettings, FilterFallsBackAsAWhole) {
    struct Case {
        std::optional<std::string_view> variable;
        std::string_view target;
        level_enum level;
    } cases[] = {
        // The default: debug for our own modules, info elsewhere.
        {std::nullopt, "ovelta_lib::store", level_enum::debug},
        {std::nullopt, "ovelta_lib", level_enum::debug},
        {std::nullopt, "pevo_core::imap::conn", level_enum::info},
        {std::nullopt, "ovelta_library", level_enum::info},
        // A filter that parses is used unchanged.
        {"warn", "ovelta_lib::store", level_enum::warn},
        {"error,pevo_core::imap=trace", "pevo_core::imap::conn", level_enum::trace},
        // One bad directive throws the whole variable away, its good parts too.
        {"pevo_core=trace,ovelta_lib=loud", "pevo_core::imap::conn", level_enum::info},
        {"pevo_core=trace,ovelta_lib=loud", "ovelta_lib::store", level_enum::debug},
        {"", "ovelta_lib::store", level_enum::debug},
        {"pevo_core=trace\xff", "pevo_core::imap::conn", level_enum::info},
    };
    for (auto& c : cases) {
        auto settings = log_settings_from(std::nullopt, c.variable);
        EXPECT_EQ(settings.filter.level_for(c.target), c.level)
            << (c.variable ? std::string(*c.variable) : "(unset)") << " for " << c.target;
    }
}

// The domain goes under "glib::", with spaces and dots turned into underscores and hyphens kept;
// an empty domain gives plain "glib" without a dangling separator. GLib's critical becomes err,
// and message shares info because spdlog has no level between info and warn.
TEST(GlibRecords, TargetsAndLevels) {
    EXPECT_EQ(glib_target("Gtk"), "glib::Gtk");
    EXPECT_EQ(glib_target("GLib-GIO"), "glib::GLib-GIO");
    EXPECT_EQ(glib_target("a b.c"), "glib::a_b_c");
    EXPECT_EQ(glib_target(""), "glib");
    EXPECT_EQ(glib_level(G_LOG_LEVEL_CRITICAL), level_enum::err);
    EXPECT_EQ(glib_level(G_LOG_LEVEL_WARNING), level_enum::warn);
    EXPECT_EQ(glib_level(G_LOG_LEVEL_MESSAGE), level_enum::info);
    EXPECT_EQ(glib_level(G_LOG_LEVEL_INFO), level_enum::info);
    EXPECT_EQ(glib_level(G_LOG_LEVEL_DEBUG), level_enum::debug);
}

// One test, because the facility is installed once per process.
TEST(InstallLogging, OnceThenGlibRecordsPassTheSameFilter) {
    auto capture = std::make_shared<Capture>();
    pevo_core::log::add_sink(capture);
    // With the filter unset the defaults apply, debug for ovelta_lib and info for everything else,
    // and the records below are chosen around that border.
    ASSERT_TRUE(install_logging(log_settings_from("1", std::nullopt)));
    // A second call reports false and changes nothing that the records below depend on.
    EXPECT_FALSE(install_logging(log_settings_from("1", std::nullopt)));

    // Of the six records four get through. The debug lines of pevo_core and of GLib's TestDomain
    // fall below info and are dropped, while ovelta_lib's debug line passes.
    pevo_core::log::get("ovelta_lib::store")->debug("store detail");
    pevo_core::log::get("pevo_core::imap::conn")->debug("imap detail");
    pevo_core::log::get("pevo_core::imap::conn")->info("imap news");
    g_log("TestDomain", G_LOG_LEVEL_WARNING, "glib %s", "warning");
    g_log("TestDomain", G_LOG_LEVEL_DEBUG, "glib %s", "detail");
    // g_log_structured is a second way into GLib's logging, with key and value fields. "MESSAGE"
    // has to be the last key, because a printf format and its arguments follow it.
    g_log_structured("Other", G_LOG_LEVEL_MESSAGE, "MESSAGE", "structured %d", 7);
    // Taken out before lines is read, and so that later tests in this process do not write into
    // it.
    pevo_core::log::remove_sink(capture);

    EXPECT_EQ(capture->lines, (std::vector<std::string>{
                                  "ovelta_lib::store debug store detail",
                                  "pevo_core::imap::conn info imap news",
                                  "glib::TestDomain warning glib warning",
                                  "glib::Other info structured 7",
                              }));
}

// Pins the values built into the application. The checks on failure, context and window count are
// fatal because the lines after them dereference the context and index the first window.
TEST(ApplicationContext, MainWindowAndProduct) {
    auto outcome = create_generated_context();
    ASSERT_FALSE(outcome.failure);
    ASSERT_TRUE(outcome.context);
    auto& c = *outcome.context;
    EXPECT_EQ(c.configuration.product_name, "Ostrel Mail");
    EXPECT_EQ(c.configuration.version, "0.1.0");
    ASSERT_EQ(c.configuration.windows.size(), 1u);
    auto& w = c.configuration.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Ostrel Mail");
    // Comparing the four sizes as one vector shows all of them when one differs: 1440 by 900 at
    // start, 1000 by 640 at least.
    EXPECT_EQ((std::vector<int>{w.width, w.height, w.min_width, w.min_height}),
              (std::vector<int>{1440, 900, 1000, 640}));
    EXPECT_TRUE(w.opened_at_start);
    EXPECT_EQ(c.product.version.major, 0u);
    EXPECT_EQ(c.product.version.minor, 1u);
    EXPECT_EQ(c.product.version.patch, 0u);
    EXPECT_EQ(c.product.description, "Ostrel Mail — desktop mail client");
    EXPECT_EQ(c.window_icon.size(), 4096u);
    EXPECT_FALSE(c.assets.empty());
}

}  // namespace
