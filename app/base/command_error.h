// The error answer of every command: {code, message}. The interface shows the
// message and branches on the code. Failures are values; commands return a
// CommandResult and never throw one.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.h"

namespace ovelta_lib {

struct CommandError {
    std::string code;
    std::string message;
    // The mail library's kind when the failure came from there. The code alone
    // does not tell every kind apart ("tls" is two kinds, "badRequest" and
    // "keywordsFull" read back as none), and work that reports in core terms
    // takes the failure back through core_error_from_command.
    std::optional<pevo_core::ErrorKind> kind = std::nullopt;
    bool operator==(const CommandError&) const = default;
};

template <typename T>
using CommandResult = pevo_core::Result<T, CommandError>;

CommandError command_error_from_texts(std::string_view code, std::string_view message);
CommandError command_error_new(std::string_view code, std::string message);
// The kind chooses the code and is kept; the message is the core error's
// bare text (no display prefix).
CommandError command_error_from_core(pevo_core::CoreError error);
// The way back for background work that reports in core terms: the kept kind
// and text give the core error again as it was. A failure of the
// application's own has no kind: "auth", "tls", "network", "notFound", "smtp"
// and "parse" give their kinds, every other code kind protocol; the message
// becomes the text.
pevo_core::CoreError core_error_from_command(CommandError error);
// Code "io" with the system's text.
CommandError command_error_from_io(const std::error_code& error);
CommandError command_error_from_io(const std::system_error& error);
// The rejection value of an invocation: {"code": ..., "message": ...}.
nlohmann::json command_error_to_json(CommandError error);

// Shorthand for `return fail(command_error_from_texts(...))`.
inline pevo_core::Failure<CommandError> command_fail(std::string_view code, std::string_view message) {
    return pevo_core::fail(command_error_from_texts(code, message));
}

}  // namespace ovelta_lib
