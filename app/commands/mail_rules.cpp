// The account's server-side mail rules and automatic reply: read back from
// the program's Sieve script, and saved by uploading a new one over
// ManageSieve. Each call opens its own session and logs it out; nothing here
// writes to the log, so no address, script or password reaches it.
#include <boost/asio/awaitable.hpp>

#include "app/commands/handlers.h"
#include "app/commands/mailbox.h"
#include "app/state/folder_cache.h"
#include "app/state/sessions.h"
#include "core/sieve/client.h"
#include "core/sieve/rules.h"
#include "core/sieve/rules_ops.h"
#include "core/sieve/script.h"
#include "core/sieve/validate.h"

namespace ovelta_lib::commands {

namespace {

using boost::asio::awaitable;
using namespace pevo_core::sieve;
using pevo_core::CoreError;
using pevo_core::ErrorKind;

// A stored script that does not filter (see StoredRules) is shown as such
// rather than as the rules in force.
nlohmann::ordered_json rules_result(bool supported, const StoredRules& stored, std::optional<std::string> reason) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["supported"] = supported;
    out["rules"] = nlohmann::ordered_json::parse(rules_to_json(stored.rules));
    out["reason"] = reason ? nlohmann::ordered_json(*reason) : nlohmann::ordered_json(nullptr);
    out["inForce"] = stored.in_force;
    return out;
}

}  // namespace

awaitable<Outcome> get_mail_rules(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto id = call.read().text("accountId");
    if (!id) co_return refuse(std::move(id).error());

    auto account = mailbox::known_account(**state, *id);
    if (!account) co_return Outcome::error(std::move(account).error());
    auto password = co_await state::keyring_reader(*call.app)(*account);
    if (!password) co_return Outcome::error(std::move(password).error());

    auto endpoint = sieve_endpoint(state::account_server_settings(*account).imap);
    auto session = co_await sieve_connect(endpoint, account->email, *password);
    if (!session) {
        const CoreError& e = session.error();
        if (e.kind() == ErrorKind::TlsConnect)
            co_return Outcome::ok(rules_result(false, StoredRules{},
                                               "The mail server does not offer a secure ManageSieve connection."));
        if (e.kind() == ErrorKind::Network)
            co_return Outcome::ok(
                rules_result(false, StoredRules{}, "The mail server did not answer on the ManageSieve port."));
        co_return Outcome::error(command_error_from_core(std::move(session).error()));
    }
    auto rules = co_await sieve_read_rules(*session);
    co_await sieve_logout(std::move(*session));
    if (!rules) co_return Outcome::error(command_error_from_core(std::move(rules).error()));
    co_return Outcome::ok(rules_result(true, *rules, std::nullopt));
}

awaitable<Outcome> save_mail_rules(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto args = call.read();
    auto id = args.text("accountId");
    if (!id) co_return refuse(std::move(id).error());
    // Absent is the channel's refusal; null is a value like any other.
    if (!call.args.is_object() || !call.args.contains("rules")) {
        auto missing = args.value("rules");
        co_return refuse(missing ? ArgError{"rules"} : std::move(missing).error());
    }

    auto account = mailbox::known_account(**state, *id);
    if (!account) co_return Outcome::error(std::move(account).error());
    const nlohmann::json& given = call.args["rules"];
    if (!given.is_object()) co_return Outcome::error(command_error_new("parse", "The rules must be a JSON object"));

    // The channel's parsed value has already merged repeated keys; the raw
    // text, when the channel kept it, shows them to the rules reader.
    auto raw = call.raw_args.find("rules");
    auto read = raw != call.raw_args.end() ? rules_from_text_explained(raw->second) : rules_from_value(given);
    if (auto* why = std::get_if<std::string>(&read))
        co_return Outcome::error(command_error_new("parse", "These rules are not valid: " + *why));
    const MailRules& rules = std::get<MailRules>(read);
    if (auto checked = validate_rules(rules); !checked)
        co_return Outcome::error(command_error_new("parse", checked.error().text()));

    auto password = co_await state::keyring_reader(*call.app)(*account);
    if (!password) co_return Outcome::error(std::move(password).error());
    auto endpoint = sieve_endpoint(state::account_server_settings(*account).imap);
    auto session = co_await sieve_connect(endpoint, account->email, *password);
    if (!session) co_return Outcome::error(command_error_from_core(std::move(session).error()));
    auto saved = co_await sieve_save_rules(*session, rules, account->email);
    co_await sieve_logout(std::move(*session));
    if (!saved) co_return Outcome::error(command_error_from_core(std::move(saved).error()));
    co_return Outcome::ok(nullptr);
}

}  // namespace ovelta_lib::commands
