#include "app/shell/router.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/io_context.hpp>

#include <array>
#include <exception>
#include <set>

#include "app/commands/compose_handlers.h"
#include "app/commands/handlers.h"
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

void start_task(App& app, boost::asio::awaitable<Outcome> task, Reply reply, std::string_view account_id) {
    // Each task runs on a strand of its own: the two sides of a time-limit race
    // (an operation and its timer) then never complete on two threads at once.
    // A command of an account runs where the account's sessions are.
    boost::asio::co_spawn(boost::asio::make_strand(app.runtime->io(account_id)), std::move(task),
                          [reply = std::move(reply)](std::exception_ptr failed, Outcome outcome) {
                              if (failed) reply(Outcome::error({"io", "background task failed"}));
                              else reply(std::move(outcome));
                          });
}

}  // namespace commands

namespace router {

namespace {

struct Entry {
    std::string_view name;
    commands::Handler task = nullptr;     // runs as a task of its own
    commands::SyncHandler now = nullptr;  // answered on the calling thread
};

// The 47 commands, ordered by the length of their names so that a lookup
// tests the length first and compares only names of that length. A name
// without a handler belongs to a part of the program not in this build.
constexpr std::array<Entry, 48> kCommands = {{
    {"search", commands::search},
    {"set_flags", commands::set_flags},
    {"save_draft", commands::save_draft},
    {"add_account", commands::add_account}, {"get_message", commands::get_message}, {"smtp_limits", commands::smtp_limits}, {"pick_images", commands::pick_images}, {"import_mail", commands::import_mail},
    {"list_folders", commands::list_folders}, {"conversation", commands::conversation}, {"search_query", commands::search_query}, {"send_message", commands::send_message},
    {"compose_open", commands::compose_open}, {"compose_take", commands::compose_take},
    {"list_accounts", commands::list_accounts}, {"create_folder", commands::create_folder},
    {"rename_folder", commands::rename_folder}, {"delete_folder", commands::delete_folder},
    {"list_messages", commands::list_messages}, {"move_messages", commands::move_messages}, {"list_contacts", commands::list_contacts},
    {"announcements", commands::announcements}, {"export_folder", commands::export_folder},
    {"compose_focus", commands::compose_focus}, {"compose_close", commands::compose_close},
    {"remove_account", commands::remove_account}, {"update_account", commands::update_account},
    {"print_document", commands::print_document}, {"get_mail_rules", commands::get_mail_rules}, {"save_text_file", commands::save_text_file},
    {"compose_notify", commands::compose_notify},
    {"open_attachment", commands::open_attachment}, {"save_attachment", commands::save_attachment}, {"delete_messages", commands::delete_messages}, {"read_image_file", commands::read_image_file}, {"save_mail_rules", commands::save_mail_rules},
    {"pick_mail_files", commands::pick_mail_files}, {"cancel_mail_job", nullptr, commands::cancel_mail_job}, {"snooze_messages", commands::snooze_messages},
    {"cut_off_mail_job", commands::cut_off_mail_job}, {"save_message_eml", commands::save_message_eml}, {"pick_attachments", commands::pick_attachments}, {"get_address_book", commands::get_address_book},
    {"send_read_receipt", commands::send_read_receipt}, {"save_address_book", commands::save_address_book}, {"compose_set_title", commands::compose_set_title}, {"unsnooze_messages", commands::unsnooze_messages},
    {"compose_request_close", commands::compose_request_close},
}};

constexpr size_t kLongest = 21;

// First index in kCommands of each name length (kLongest + 2 entries).
constexpr auto kStart = [] {
    std::array<size_t, kLongest + 2> start{};
    size_t i = 0;
    for (size_t len = 0; len <= kLongest + 1; ++len) {
        while (i < kCommands.size() && kCommands[i].name.size() < len) ++i;
        start[len] = i;
    }
    return start;
}();

static_assert([] {
    for (size_t i = 1; i < kCommands.size(); ++i)
        if (kCommands[i - 1].name.size() > kCommands[i].name.size()) return false;
    return true;
}(), "the command table must be ordered by name length");

const Entry* find_entry(std::string_view name) {
    if (name.size() > kLongest) return nullptr;
    for (size_t i = kStart[name.size()]; i < kStart[name.size() + 1]; ++i)
        if (kCommands[i].name == name) return &kCommands[i];
    return nullptr;
}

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

bool is_command_name(std::string_view name) { return find_entry(name) != nullptr; }

namespace {

// Arguments whose command reports a repeated member through its own reader.
struct Deferred {
    std::string_view command;
    std::string_view key;
};
constexpr std::array<Deferred, 1> kDeferredArgs = {{{"save_mail_rules", "rules"}}};
// Arguments passed on as values whose repeated member keeps its last value:
// the compose event is the interface's own, written again, not read.
constexpr std::array<Deferred, 1> kLastValueArgs = {{{"compose_notify", "event"}}};

template <size_t N>
bool listed(const std::array<Deferred, N>& list, std::string_view command, std::string_view key) {
    for (const auto& d : list)
        if (d.command == command && d.key == key) return true;
    return false;
}

bool route(const std::shared_ptr<App>& app, std::string_view window_label, std::string_view command,
           nlohmann::json args, std::map<std::string, std::string, std::less<>> raw, Reply& reply) {
    const Entry* entry = find_entry(command);
    if (!entry || (!entry->task && !entry->now)) return false;
    std::string account;
    if (auto it = args.find("accountId"); it != args.end() && it->is_string()) account = it->get<std::string>();
    commands::Call call{app, std::string(window_label), entry->name, std::move(args), std::move(raw)};
    if (entry->now) {
        reply(entry->now(call));
        return true;
    }
    commands::start_task(*app, entry->task(std::move(call)), std::move(reply), account);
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
    std::set<std::string_view> seen;
    for (const auto& [key, value] : args->members) {
        if (!seen.insert(key).second) {
            out.repeated.emplace(key, key);
            return out;
        }
    }
    for (const auto& [key, value] : args->members) {
        if (listed(kDeferredArgs, command, key)) {
            out.raw[key] = strict_json::write(value);
            continue;
        }
        if (listed(kLastValueArgs, command, key)) continue;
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
    const Entry* entry = find_entry(command);
    if (!entry || (!entry->task && !entry->now)) {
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
