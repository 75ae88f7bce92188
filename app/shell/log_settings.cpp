/*
 * Turns two optional environment values into log settings, falling back to the default filter
 * instead of failing.
 */
#include "app/shell/log_settings.h"

#include "core/unicode.h"

namespace ovelta_lib::start {

LogSettings log_settings_from(std::optional<std::string_view> no_color, std::optional<std::string_view> filter) {
    LogSettings settings;
    settings.colour = !(no_color && !no_color->empty() && pevo_core::unicode::is_valid_utf8(*no_color));
    std::optional<pevo_core::log::Filter> parsed;
    if (filter && pevo_core::unicode::is_valid_utf8(*filter)) parsed = pevo_core::log::parse_filter(*filter);
    // The default's parse result is dereferenced unchecked, so kDefaultFilter must itself parse.
    settings.filter = parsed ? *parsed : *pevo_core::log::parse_filter(pevo_core::log::kDefaultFilter);
    return settings;
}

}  // namespace ovelta_lib::start
