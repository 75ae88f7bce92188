// The log settings of a process of the application, from its environment:
// the windowed client and the headless driver read them alike.
#pragma once

#include <optional>
#include <string_view>

#include "core/log.h"

namespace ovelta_lib::start {

// The environment variable holding the log filter ("info,ovelta_lib=debug").
inline constexpr std::string_view kLogFilterVariable = "OSTREL_LOG";

struct LogSettings {
    bool colour = true;
    pevo_core::log::Filter filter;
};

// From the values of NO_COLOR and the filter variable (nothing when unset):
// colour unless NO_COLOR is valid UTF-8 and not empty; the variable's filter
// when it is valid UTF-8 and parses as a whole, else the default filter.
LogSettings log_settings_from(std::optional<std::string_view> no_color, std::optional<std::string_view> filter);

}  // namespace ovelta_lib::start
