// The one way in for the interface's commands. The shell hands every
// invocation to `invoke`, which judges it against the calling window's
// permissions and then routes it: `cancel_mail_job` is answered at once, every
// other command runs as its own task on the run time and answers when done.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_error.h"
#include "app/store/strict_json.h"

namespace ovelta_lib {

struct App;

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

// True for the names of the application's commands, exactly as spelt.
bool is_command_name(std::string_view name);

// A call's arguments as the channel reads them from the JSON text that
// carried them, with the strict reader: a member given twice anywhere makes
// them unreadable, except inside the arguments that the command table lets
// through: one its command reads as text, one whose members keep their last value.
struct CallArgs {
    nlohmann::json value;  // null when the call gave none
    // The first repetition: the argument it lies in (or the argument given
    // twice) and the repeated member name.
    std::optional<std::pair<std::string, std::string>> repeated;
    // The arguments handed on as text, by key.
    std::map<std::string, std::string, std::less<>> raw;
};
CallArgs read_call_args(std::string_view command, const strict_json::Node* args);

// Every invocation from a page: the permission check of `window_label`, then
// `route_command`. The label is the one of the web view that sent the call,
// never a value the page chose. `args` is the call's argument object (null
// or absent when the page gave none). Call on the shell's main thread, after
// the setup hook returned.
void invoke(const std::shared_ptr<App>& app, std::string_view window_label, std::string_view command,
            nlohmann::json args, Reply reply);
// The same for arguments read from a call's text: a repetition refuses the
// call, after the permission check and before the command runs.
void invoke_read(const std::shared_ptr<App>& app, std::string_view window_label, std::string_view command,
                 CallArgs args, Reply reply);

// Starts a permitted command. False, with `reply` not called, when the name
// is unknown or its command is not part of this build; the caller then
// rejects with not_found_text.
bool route_command(const std::shared_ptr<App>& app, std::string_view window_label, std::string_view command,
                   nlohmann::json args, Reply& reply);

}  // namespace router
}  // namespace ovelta_lib
