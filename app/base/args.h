// Reading a command's arguments from the call's JSON object, by camelCase
// key. A key that is missing or holds the wrong JSON type refuses the call
// with the channel's own text before the command's code runs; keys that a
// command takes as optional may be absent or null.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ovelta_lib::commands {

// The whole refusal text: "invalid args `key` for command `name`: reason".
struct ArgError {
    std::string text;
    bool operator==(const ArgError&) const = default;
};

template <typename T>
using ArgResult = pevo_core::Result<T, ArgError>;

class Args {
public:
    // `args` that is not an object has no members.
    Args(std::string_view command, const nlohmann::json& args);

    ArgResult<std::string> text(std::string_view key) const;
    ArgResult<std::optional<std::string>> optional_text(std::string_view key) const;
    ArgResult<bool> boolean(std::string_view key) const;
    ArgResult<uint32_t> u32(std::string_view key) const;
    ArgResult<std::optional<uint32_t>> optional_u32(std::string_view key) const;
    ArgResult<std::vector<uint32_t>> u32_list(std::string_view key) const;
    ArgResult<std::vector<std::string>> text_list(std::string_view key) const;
    // Any JSON value except null.
    ArgResult<nlohmann::json> value(std::string_view key) const;
    // Refuses only an absent key: any value, null included, is taken. For a
    // value too large to copy, which the caller then moves out of the call.
    ArgResult<void> present(std::string_view key) const;
    // Any JSON value; absent and null give nothing.
    ArgResult<std::optional<nlohmann::json>> optional_value(std::string_view key) const;
    ArgResult<nlohmann::json> object(std::string_view key) const;

private:
    const nlohmann::json* find(std::string_view key) const;
    ArgError missing(std::string_view key) const;
    ArgError wrong_type(std::string_view key, const nlohmann::json& found, std::string_view expected) const;

    std::string_view command_;
    const nlohmann::json* args_;
};

// The JSON type of a value, for refusal texts (never the value itself: arguments may hold passwords).
std::string_view json_type_name(const nlohmann::json& value);

// "invalid args `key` for command `command`: reason".
ArgError arg_refusal(std::string_view command, std::string_view key, std::string_view reason);
ArgError wrong_type_refusal(std::string_view command, std::string_view key, const nlohmann::json& found,
                            std::string_view expected);

}  // namespace ovelta_lib::commands
