/*
 * Keeps one process-wide registry of named spdlog loggers that write to a shared distributing
 * sink, and sets their levels from a parsed filter. Text goes through parse_filter into a Filter;
 * set_filter stores it and applies it to existing loggers, and get asks level_for when it makes a
 * new one. Since loggers hold the distributing sink and not a console sink, moving the output or
 * adding a sink also reaches loggers already handed out. The registry's mutex guards the logger
 * map, the filter and the stderr flag; the sinks have locks of their own.
 */
#include "core/log.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/pattern_formatter.h>

#include <map>
#include <mutex>

namespace pevo_core::log {

namespace {

struct Registry {
    std::mutex mutex;
    // The transparent comparator lets get look up a string_view without building a string first.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::sinks::ansicolor_stdout_sink_mt> stdout_sink =
        std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::always);
    std::shared_ptr<spdlog::sinks::ansicolor_stderr_sink_mt> stderr_sink =
        std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::always);
    bool to_stderr = false;
    // Dereferenced unchecked, so kDefaultFilter must stay a filter that parses.
    Filter filter = *parse_filter(kDefaultFilter);

    Registry() {
        // A sink owns its formatter, so each gets a new one. The pattern prints a literal Z, which
        // is true only while the time type stays utc.
        for (spdlog::sinks::sink* s : {static_cast<spdlog::sinks::sink*>(stdout_sink.get()),
                                       static_cast<spdlog::sinks::sink*>(stderr_sink.get())})
            s->set_formatter(std::make_unique<spdlog::pattern_formatter>(
                "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v", spdlog::pattern_time_type::utc));
        dist->add_sink(stdout_sink);
    }
};

Registry& registry() {
    static Registry* r = new Registry();  // lives until exit; loggers may log from static destructors
    return *r;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
    static const std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off},
    };
    std::string lower;
    // Lowers ASCII letters only, so the result does not depend on the locale.
    for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (auto& [name, level] : kLevels)
        if (lower == name) return level;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool is_target(std::string_view t) {
    if (t.empty()) return false;
    // The cast matters: isalnum is undefined for a negative char.
    for (char c : t)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-')) return false;
    return true;
}

}  // namespace

spdlog::level::level_enum Filter::level_for(std::string_view target) const {
    size_t best = 0;
    bool found = false;
    auto level = fallback;
    for (auto& [prefix, l] : targets) {
        bool match = target == prefix ||
                     (target.size() > prefix.size() && target.starts_with(prefix) &&
                      target.substr(prefix.size()).starts_with("::"));
        // With ">=", the later of two equal prefixes wins: "a=info,a=debug" gives debug. For
        // target "a::b", prefix "a" matches because "::" follows it; "ab" does not match.
        if (match && (!found || prefix.size() >= best)) {
            best = prefix.size();
            found = true;
            level = l;
        }
    }
    return level;
}

std::optional<Filter> parse_filter(std::string_view directives) {
    Filter f;
    bool any = false;
    while (true) {
        auto comma = directives.find(',');
        auto item = trim(directives.substr(0, comma));
        if (!item.empty()) {
            auto eq = item.find('=');
            if (eq == std::string_view::npos) {
                // A bare word is tried as a level first and then as a target, which gets trace. In
                // "warn,net" the fallback becomes warn and "net" logs from trace up.
                auto l = parse_level(item);
                if (l) {
                    f.fallback = *l;
                } else if (is_target(item)) {
                    f.targets.emplace_back(std::string(item), spdlog::level::trace);
                } else {
                    return std::nullopt;
                }
            } else {
                auto target = trim(item.substr(0, eq));
                auto l = parse_level(trim(item.substr(eq + 1)));
                if (!l || !is_target(target)) return std::nullopt;
                f.targets.emplace_back(std::string(target), *l);
            }
            any = true;
        }
        if (comma == std::string_view::npos) break;
        directives.remove_prefix(comma + 1);
    }
    // Empty items are skipped, so "info," parses, but "" or " , " holds no directive and gives
    // nothing.
    if (!any) return std::nullopt;
    return f;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto& r = registry();
    // Held from look-up to insertion, so two threads asking for a new target share one logger and
    // set_filter cannot miss it.
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(target);
    if (it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), r.dist);
    logger->set_level(r.filter.level_for(target));
    r.loggers.emplace(std::string(target), logger);
    return logger;
}

void set_filter(const Filter& filter) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.filter = filter;
    for (auto& [name, logger] : r.loggers) logger->set_level(filter.level_for(name));
}

void set_colour(bool on) {
    auto mode = on ? spdlog::color_mode::always : spdlog::color_mode::never;
    registry().stdout_sink->set_color_mode(mode);
    registry().stderr_sink->set_color_mode(mode);
}

void log_to_stderr() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A second call would add the stderr sink again and write each record twice.
    if (r.to_stderr) return;
    r.to_stderr = true;
    r.dist->remove_sink(r.stdout_sink);
    r.dist->add_sink(r.stderr_sink);
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) { registry().dist->add_sink(std::move(sink)); }

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { registry().dist->remove_sink(sink); }

}  // namespace pevo_core::log
