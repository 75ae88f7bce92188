// One logging facility for library and application. Every record carries a
// target named after its module ("pevo_core::imap::conn", "ovelta_lib::store")
// and a level; a filter of directives ("info,ovelta_lib=debug") chooses, per
// target prefix, the lowest level that is written.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pevo_core::log {

inline constexpr std::string_view kDefaultFilter = "info,ovelta_lib=debug";

// The logger of a target; made on first use and shared afterwards.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Parses a filter; nothing when any directive does not parse.
struct Filter {
    spdlog::level::level_enum fallback = spdlog::level::info;
    // (target prefix, level), matched on whole path segments; the longest wins.
    std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;
    spdlog::level::level_enum level_for(std::string_view target) const;
};
std::optional<Filter> parse_filter(std::string_view directives);

// Installs a filter for every logger, existing and future.
void set_filter(const Filter& filter);

// Colour on or off.
void set_colour(bool on);

// Records go to standard output; a tool whose standard output is its answer
// (the headless driver) moves them to standard error.
void log_to_stderr();

// Extra sink for every logger (tests capture records through it).
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace pevo_core::log
