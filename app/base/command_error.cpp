/*
 * Converts failures between the mail library's errors, system errors and the code and message pair
 * that commands answer with. A failure from the mail library keeps its kind beside the code, so it
 * can be turned back without loss; one without a kind is matched by its code.
 */
#include "app/base/command_error.h"

#include <array>
#include <utility>

namespace ovelta_lib {

namespace {
// Indexed by pevo_core::ErrorKind.
constexpr std::array<std::string_view, pevo_core::kErrorKindCount> kCodes = {
    "auth", "tls", "tls", "network", "protocol", "notFound", "smtp", "parse", "keywordsFull", "badRequest",
};
}  // namespace

CommandError command_error_from_texts(std::string_view code, std::string_view message) {
    return CommandError{std::string(code), std::string(message)};
}

CommandError command_error_new(std::string_view code, std::string message) {
    return CommandError{std::string(code), std::move(message)};
}

CommandError command_error_from_core(pevo_core::CoreError error) {
    // The kind is used directly as an index, so kCodes must follow the order of the enum. A new
    // kind needs its entry at the same position.
    std::string_view code = kCodes[static_cast<size_t>(error.kind())];
    return CommandError{std::string(code), std::string(error.text()), error.kind()};
}

pevo_core::CoreError core_error_from_command(CommandError error) {
    using pevo_core::ErrorKind;
    // The kept kind goes before the code because two kinds share "tls", and the code alone could
    // not say which one it was.
    if (error.kind) return pevo_core::CoreError(*error.kind, std::move(error.message));
    static constexpr std::pair<std::string_view, ErrorKind> kKinds[] = {
        {"auth", ErrorKind::Auth},         {"tls", ErrorKind::Tls},     {"network", ErrorKind::Network},
        {"notFound", ErrorKind::NotFound}, {"smtp", ErrorKind::Smtp},   {"parse", ErrorKind::Parse},
    };
    // Stays in force when no code matches: "io" with a message becomes a protocol error with that
    // same message.
    ErrorKind kind = ErrorKind::Protocol;
    for (const auto& [code, k] : kKinds)
        if (error.code == code) kind = k;
    return pevo_core::CoreError(kind, std::move(error.message));
}

CommandError command_error_from_io(const std::error_code& error) { return CommandError{"io", error.message()}; }

CommandError command_error_from_io(const std::system_error& error) {
    // Takes the bare text of the code rather than what(), which may also carry text given by the
    // thrower.
    return CommandError{"io", error.code().message()};
}

nlohmann::json command_error_to_json(CommandError error) {
    // Plain json keeps keys sorted, and "code" < "message" byte-wise, so the
    // object reads code then message as the interface expects.
    nlohmann::json j = nlohmann::json::object();
    j["code"] = std::move(error.code);
    j["message"] = std::move(error.message);
    return j;
}

}  // namespace ovelta_lib
