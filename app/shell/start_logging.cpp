/*
 * Sets up logging for the process once and feeds GLib's records into it: the writer picks domain
 * and message out of a record's fields, and the two mapping functions give the target and level to
 * log under.
 */
#include <glib.h>

#include <atomic>

#include "app/shell/start.h"

namespace ovelta_lib::start {

// ---- logging ----------------------------------------------------------------

std::string glib_target(std::string_view domain) {
    // No domain gives the bare root without "::"; a domain "a.b" gives "glib::a_b".
    if (domain.empty()) return "glib";
    std::string target = "glib::";
    // Targets are module paths: keep a domain's letters, digits, "_" and "-".
    for (char c : domain)
        target += (g_ascii_isalnum(c) || c == '_' || c == '-') ? c : '_';
    return target;
}

// The value is a set of flags and may carry extra bits such as the fatal flag, so bits are tested
// from the gravest down instead of compared.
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
        // A negative length marks zero-terminated text; otherwise the size must come from
        // `length`.
        if (fields[i].length < 0 && (key == "GLIB_DOMAIN" || key == "MESSAGE")) {
            std::string_view value = static_cast<const char*>(fields[i].value);
            (key == "MESSAGE" ? message : domain) = value;
        } else if (key == "MESSAGE") {
            message = std::string_view(static_cast<const char*>(fields[i].value), static_cast<size_t>(fields[i].length));
        }
    }
    // Passed as an argument, so braces in the message are not read as a format.
    pevo_core::log::get(glib_target(domain))->log(glib_level(level), "{}", message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

bool install_logging(const LogSettings& settings) {
    // Tests and sets in one step, so of two callers one gets through; GLib accepts a writer
    // function only once.
    if (g_logging_installed.exchange(true)) return false;
    pevo_core::log::set_colour(settings.colour);
    pevo_core::log::set_filter(settings.filter);
    g_log_set_writer_func(write_glib_record, nullptr, nullptr);
    return true;
}

}  // namespace ovelta_lib::start
