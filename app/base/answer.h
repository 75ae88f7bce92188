// The answer to one invocation from a page, and the channel's refusal texts:
// what every command gives and every module that reads a command's arguments
// may refuse with.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/command_error.h"

namespace ovelta_lib {

// The answer to one invocation.
struct Outcome {
    enum class Kind {
        Ok,        // value: the command's result (null for commands that only act)
        Error,     // value: the command's own failure, {"code", "message"}
        Rejected,  // value: a JSON string, the channel's own refusal text
    };
    Kind kind = Kind::Ok;
    nlohmann::ordered_json value;
    // An Ok result already written as compact JSON text, byte for byte what
    // writing its value would give; `value` is then null. A result that may
    // hold thousands of records costs one text, not a tree of values that is
    // written out afterwards.
    std::optional<std::string> text;

    static Outcome ok(nlohmann::ordered_json value);
    static Outcome ok_text(std::string json_text);
    static Outcome error(CommandError error);
    static Outcome rejected(std::string text);
    bool operator==(const Outcome&) const = default;
};

// The compact JSON text of an outcome's value, as the channel sends it
// (texts that are not valid UTF-8 get U+FFFD in their place).
std::string value_text(Outcome outcome);

// Called exactly once per invocation: on the calling thread for refusals and
// `cancel_mail_job`, on a worker thread of the run time for everything else.
// The shell carries the answer over to its own thread itself.
using Reply = std::function<void(Outcome)>;

namespace router {

// The channel's refusal texts.
std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_text(std::string_view command, std::string_view key);

}  // namespace router
}  // namespace ovelta_lib
