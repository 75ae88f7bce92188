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

#include "app/base/answer.h"
#include "core/strict_json.h"

namespace ovelta_lib {

struct App;

namespace router {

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
CallArgs read_call_args(std::string_view command, const pevo_core::strict_json::Node* args);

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
