/*
 * Builds the answers a command can give and turns an answer into the text to send. A result is
 * held either as a JSON value or as finished JSON text, and value_text hands out the text
 * unchanged when there is one.
 */
#include "app/base/answer.h"

namespace ovelta_lib {

Outcome Outcome::ok(nlohmann::ordered_json value) { return Outcome{Kind::Ok, std::move(value), std::nullopt}; }

// Nothing here parses the text, so it must already be complete JSON. The result does not compare
// equal to ok() of the same value, because the text takes part in the comparison.
Outcome Outcome::ok_text(std::string json_text) { return Outcome{Kind::Ok, nullptr, std::move(json_text)}; }

std::string value_text(Outcome outcome) {
    if (outcome.text) return std::move(*outcome.text);
    // The library's default error handler would throw on invalid UTF-8.
    return outcome.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Outcome Outcome::error(CommandError error) {
    return Outcome{Kind::Error, nlohmann::ordered_json(command_error_to_json(std::move(error))), std::nullopt};
}

Outcome Outcome::rejected(std::string text) {
    return Outcome{Kind::Rejected, nlohmann::ordered_json(std::move(text)), std::nullopt};
}

namespace router {

namespace {

std::string with_name(std::string_view before, std::string_view name, std::string_view after) {
    std::string s;
    s.reserve(before.size() + name.size() + after.size());
    s.append(before).append(name).append(after);
    return s;
}

}  // namespace

std::string not_found_text(std::string_view command) { return with_name("Command ", command, " not found"); }

std::string not_allowed_text(std::string_view command) {
    return with_name("Command ", command, " not allowed by ACL");
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    std::string s = "invalid args `";
    s.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return s;
}

// For command c and key k this gives "command c missing required key k", which Args::missing uses
// as the reason in invalid_args_text.
std::string missing_key_text(std::string_view command, std::string_view key) {
    std::string s = "command ";
    s.append(command).append(" missing required key ").append(key);
    return s;
}

}  // namespace router
}  // namespace ovelta_lib
