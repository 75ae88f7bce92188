/*
 * Turns stored account records into the view that pages receive and lists all accounts in that
 * form. account_view picks the fields and account_view_json writes them under their camelCase
 * keys; update_account answers through the same pair, so both commands give one shape.
 */
#include "app/commands/accounts.h"

#include "app/commands/handlers.h"

namespace ovelta_lib::commands {

AccountView account_view(const store::AccountRecord& r) {
    // Filled by position, so the order must match the members of AccountView. Swapping neighbours
    // of the same type would still compile.
    return AccountView{r.id,        r.email,      r.display_name, r.provider_name, r.color,
                       r.signature, r.signatures, r.templates,    r.categories};
}

nlohmann::ordered_json account_view_json(const AccountView& v) {
    // An unset field is written as null, so its key is present in the object either way.
    auto opt = [](const std::optional<nlohmann::json>& j) {
        return j ? nlohmann::ordered_json(*j) : nlohmann::ordered_json(nullptr);
    };
    // Ordered JSON keeps insertion order, so the assignments below fix the order of the keys.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = v.id;
    out["email"] = v.email;
    out["displayName"] = v.display_name;
    out["providerName"] = v.provider_name;
    out["color"] = v.color;
    out["signature"] = v.signature;
    out["signatures"] = opt(v.signatures);
    out["templates"] = opt(v.templates);
    out["categories"] = opt(v.categories);
    return out;
}

boost::asio::awaitable<Outcome> list_accounts(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    // Starts as an array so that no accounts gives [] and not null.
    nlohmann::ordered_json views = nlohmann::ordered_json::array();
    for (const auto& record : store::all_accounts(*(*state)->store)) views.push_back(account_view_json(account_view(record)));
    co_return Outcome::ok(std::move(views));
}

}  // namespace ovelta_lib::commands
