#include "app/shell/router.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <set>

#include "app/commands/table.h"
#include "app/shell/permissions.h"
#include "app/state/state.h"

namespace ovelta_lib {

Outcome Outcome::ok(nlohmann::ordered_json value) { return Outcome{Kind::Ok, std::move(value), std::nullopt}; }

Outcome Outcome::ok_text(std::string json_text) { return Outcome{Kind::Ok, nullptr, std::move(json_text)}; }

std::string value_text(Outcome outcome) {
    if (outcome.text) return std::move(*outcome.text);
    return outcome.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Outcome Outcome::error(CommandError error) {
    return Outcome{Kind::Error, nlohmann::ordered_json(command_error_to_json(std::move(error))), std::nullopt};
}

Outcome Outcome::rejected(std::string text) {
    return Outcome{Kind::Rejected, nlohmann::ordered_json(std::move(text)), std::nullopt};
}

namespace commands {

void start_task(App& app, boost::asio::awaitable<Outcome> task, Reply reply) {
    // Each task runs on a strand of its own: the two sides of a time-limit race
    // (an operation and its timer) then never complete on two threads at once.
    boost::asio::co_spawn(boost::asio::make_strand(app.runtime->io()), std::move(task),
                          [reply = std::move(reply)](std::exception_ptr failed, Outcome outcome) {
                              if (failed) reply(Outcome::error({"io", "background task failed"}));
                              else reply(std::move(outcome));
                          });
}

}  // namespace commands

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

std::string missing_key_text(std::string_view command, std::string_view key) {
    std::string s = "command ";
    s.append(command).append(" missing required key ").append(key);
    return s;
}

bool is_command_name(std::string_view name) { return commands::find_command(name) != nullptr; }

namespace {

bool route(const std::shared_ptr<App>& app, std::string_view window_label, std::string_view command,
           nlohmann::json args, std::map<std::string, std::string, std::less<>> raw, Reply& reply) {
    const commands::CommandEntry* entry = commands::find_command(command);
    if (!entry) return false;
    commands::Call call{app, std::string(window_label), entry->name, std::move(args), std::move(raw)};
    if (const auto* now = std::get_if<commands::SyncHandler>(&entry->run)) {
        reply((*now)(call));
        return true;
    }
    commands::start_task(*app, std::get<commands::Handler>(entry->run)(std::move(call)), std::move(reply));
    return true;
}

}  // namespace

CallArgs read_call_args(std::string_view command, const strict_json::Node* args) {
    CallArgs out;
    if (!args) return out;
    out.value = strict_json::to_value(*args);
    if (args->kind != strict_json::Node::Kind::Object) {
        if (auto r = strict_json::repeated_member(*args)) out.repeated.emplace("", *r);
        return out;
    }
    const commands::CommandEntry* entry = commands::find_command(command);
    std::set<std::string_view> seen;
    for (const auto& [key, value] : args->members) {
        if (!seen.insert(key).second) {
            out.repeated.emplace(key, key);
            return out;
        }
    }
    for (const auto& [key, value] : args->members) {
        if (entry && entry->takes_as_text(key)) {
            out.raw[key] = strict_json::write(value);
            continue;
        }
        if (entry && entry->merges(key)) continue;
        if (auto r = strict_json::repeated_member(value)) {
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
