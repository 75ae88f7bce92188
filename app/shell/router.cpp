/*
 * Turns a command name sent by a window into a run of its entry in the command table. Arguments
 * that arrive as JSON text pass first through read_call_args, which records the first repeated
 * member instead of failing. invoke_read then checks permission, name and repetition in that
 * order, and the first check that fails decides the refusal text. Both ways in end in route, which
 * answers a synchronous handler on the spot and hands an asynchronous one to start_task.
 */
#include "app/shell/router.h"

#include <boost/asio/io_context.hpp>

#include <set>

#include "app/commands/table.h"
#include "app/shell/permissions.h"
#include "app/state/state.h"

namespace ovelta_lib {

namespace router {

bool is_command_name(std::string_view name) { return commands::find_command(name) != nullptr; }

namespace {

// `reply` comes by reference and is moved from only once an entry is found, so after a false
// return the caller still holds a usable reply and has to answer.
bool route(const std::shared_ptr<App>& app, std::string_view window_label, std::string_view command,
           nlohmann::json args, std::map<std::string, std::string, std::less<>> raw, Reply& reply) {
    const commands::CommandEntry* entry = commands::find_command(command);
    if (!entry) return false;
    commands::Call call{app, std::string(window_label), entry->name, std::move(args), std::move(raw)};
    if (const auto* now = std::get_if<commands::SyncHandler>(&entry->run)) {
        reply((*now)(call));
        return true;
    }
    // Read before `call` is moved into the handler. Missing arguments, or an accountId that is no
    // string, leave the account empty rather than throwing.
    std::string account;
    if (auto it = call.args.find("accountId"); it != call.args.end() && it->is_string()) account = it->get<std::string>();
    commands::start_task(*app, std::get<commands::Handler>(entry->run)(std::move(call)), std::move(reply), account);
    return true;
}

}  // namespace

CallArgs read_call_args(std::string_view command, const pevo_core::strict_json::Node* args) {
    CallArgs out;
    if (!args) return out;
    out.value = pevo_core::strict_json::to_value(*args);
    // Arguments that are no object have no names, so a repetition inside them is filed under an
    // empty argument name.
    if (args->kind != pevo_core::strict_json::Node::Kind::Object) {
        if (auto r = pevo_core::strict_json::repeated_member(*args)) out.repeated.emplace("", *r);
        return out;
    }
    // May be null: an unknown command gets no exemptions here, and invoke_read refuses its name
    // later.
    const commands::CommandEntry* entry = commands::find_command(command);
    std::set<std::string_view> seen;
    // Names are checked in a pass of their own before any value: {"a":{"x":1,"x":2},"b":1,"b":2}
    // reports b, not x. The exemptions below do not cover an argument that is itself given twice.
    for (const auto& [key, value] : args->members) {
        if (!seen.insert(key).second) {
            out.repeated.emplace(key, key);
            return out;
        }
    }
    for (const auto& [key, value] : args->members) {
        // The text is kept beside the parsed form, which stays in `value`.
        if (entry && entry->takes_as_text(key)) {
            out.raw[key] = pevo_core::strict_json::write(value);
            continue;
        }
        if (entry && entry->merges(key)) continue;
        if (auto r = pevo_core::strict_json::repeated_member(value)) {
            out.repeated.emplace(key, *r);
            return out;
        }
    }
    return out;
}

bool route_command(const std::shared_ptr<App>& app, std::string_view window_label, std::string_view command,
                   nlohmann::json args, Reply& reply) {
    return route(app, window_label, command, std::move(args), {}, reply);
}

void invoke(const std::shared_ptr<App>& app, std::string_view window_label, std::string_view command,
            nlohmann::json args, Reply reply) {
    if (!permissions::command_allowed(window_label, command)) {
        reply(Outcome::rejected(not_allowed_text(command)));
        return;
    }
    if (!route_command(app, window_label, command, std::move(args), reply))
        reply(Outcome::rejected(not_found_text(command)));
}

void invoke_read(const std::shared_ptr<App>& app, std::string_view window_label, std::string_view command,
                 CallArgs args, Reply reply) {
    if (!permissions::command_allowed(window_label, command)) {
        reply(Outcome::rejected(not_allowed_text(command)));
        return;
    }
    // Looked up before the repetition check, so an unknown name is reported as not found even when
    // its arguments repeat a member.
    if (!commands::find_command(command)) {
        reply(Outcome::rejected(not_found_text(command)));
        return;
    }
    if (args.repeated) {
        reply(Outcome::rejected(
            invalid_args_text(args.repeated->first, command, "duplicate field `" + args.repeated->second + "`")));
        return;
    }
    if (!route(app, window_label, command, std::move(args.value), std::move(args.raw), reply))
        reply(Outcome::rejected(not_found_text(command)));
}

}  // namespace router
}  // namespace ovelta_lib
