// Changing the user's own settings of an account, and removing an account
// from this installation.
#include <boost/asio/awaitable.hpp>

#include "app/state/blocking.h"
#include "app/commands/accounts.h"
#include "app/commands/handlers.h"
#include "app/store/secrets.h"
#include "app/server/server.h"
#include "app/state/teardown.h"

namespace ovelta_lib::commands {

namespace {

using boost::asio::awaitable;

// Compact JSON sizes, in bytes, that the interface's own data may reach.
constexpr size_t kMaxSignaturesBytes = 2 * 1024 * 1024;
// The checks use a strict comparison, so exactly 1,048,576 bytes still passes.
constexpr size_t kMaxTemplatesBytes = 1024 * 1024;
constexpr size_t kMaxCategoriesBytes = 64 * 1024;

// One JSON field of a patch: absent leaves it, null removes it, a value replaces it.
struct JsonChange {
    bool given = false;
    // Empty both when the field is absent and when it is null; only given tells them apart.
    // check_patch looks at the value, as null has nothing to measure, while apply_patch looks at
    // given.
    std::optional<nlohmann::json> value;
};

// The text fields know two states and the JSON fields three. A null text leaves the setting as it
// is, so clearing one takes an empty string, while null in a JSON field removes what is stored.
struct AccountPatch {
    std::optional<std::string> display_name;
    std::optional<std::string> signature;
    std::optional<std::string> color;
    JsonChange signatures;
    JsonChange templates;
    JsonChange categories;
};

// The refusal names "patch" as the key and puts the field into the reason. A number as the color
// gives a reason of "color: expected a string or null".
ArgResult<std::optional<std::string>> patch_text(const Call& call, const nlohmann::json& patch, const char* key) {
    auto it = patch.find(key);
    if (it == patch.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        return ArgError{router::invalid_args_text("patch", call.command,
                                                  std::string(key) + ": expected a string or null")};
    return std::optional<std::string>(it->get<std::string>());
}

JsonChange patch_json(const nlohmann::json& patch, const char* key) {
    auto it = patch.find(key);
    if (it == patch.end()) return {};
    if (it->is_null()) return {true, std::nullopt};
    return {true, *it};
}

// The texts are checked in the order displayName, signature, color, and the first of a wrong type
// refuses the call. The JSON fields are taken in any shape here; check_patch judges them later,
// with a command error instead of an argument refusal. Other keys in the patch are ignored.
ArgResult<AccountPatch> read_patch(const Call& call, const nlohmann::json& patch) {
    AccountPatch p;
    auto name = patch_text(call, patch, "displayName");
    if (!name) return std::move(name).error();
    auto signature = patch_text(call, patch, "signature");
    if (!signature) return std::move(signature).error();
    auto color = patch_text(call, patch, "color");
    if (!color) return std::move(color).error();
    p.display_name = std::move(*name);
    p.signature = std::move(*signature);
    p.color = std::move(*color);
    p.signatures = patch_json(patch, "signatures");
    p.templates = patch_json(patch, "templates");
    p.categories = patch_json(patch, "categories");
    return p;
}

// Counts bytes of the written text, not characters. Non-ASCII is written as UTF-8 and not escaped,
// so an Arabic letter counts as 2 bytes. Invalid UTF-8 is replaced, because the default handler
// would throw.
size_t compact_size(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
}

// The limits, checked before the account is looked up; the first that fails answers.
CommandResult<void> check_patch(const AccountPatch& p) {
    // Only the size is limited; signatures may be any JSON type, unlike templates and categories.
    if (p.signatures.value && compact_size(*p.signatures.value) > kMaxSignaturesBytes)
        return command_fail("tooLarge", "The signatures are too large");
    if (p.templates.value) {
        // The type is tested before the size, so an oversized object answers "badRequest" and not
        // "tooLarge". An empty array passes.
        if (!p.templates.value->is_array()) return command_fail("badRequest", "templates must be an array or null");
        if (compact_size(*p.templates.value) > kMaxTemplatesBytes)
            return command_fail("tooLarge", "The templates are too large");
    }
    if (p.categories.value) {
        if (!p.categories.value->is_array())
            return command_fail("badRequest", "categories must be an array or null");
        if (compact_size(*p.categories.value) > kMaxCategoriesBytes)
            return command_fail("tooLarge", "The categories are too large");
    }
    return pevo_core::ok();
}

void apply_patch(store::AccountRecord& r, AccountPatch p) {
    if (p.display_name) r.display_name = std::move(*p.display_name);
    if (p.signature) r.signature = std::move(*p.signature);
    if (p.color) r.color = std::move(*p.color);
    // Tests given and not the value: for null this moves an empty optional into the record, which
    // removes the setting. Testing the value would make null do nothing.
    if (p.signatures.given) r.signatures = std::move(p.signatures.value);
    if (p.templates.given) r.templates = std::move(p.templates.value);
    if (p.categories.given) r.categories = std::move(p.categories.value);
}

// Checks the patch, changes the record in memory, saves the accounts file and answers with the new
// view. The id and state are references held across suspensions, so the caller must keep them
// alive until this has finished, as update_account does by awaiting it directly.
awaitable<CommandResult<AccountView>> change_account(App& app, state::AppState& state, const std::string& id,
                                                     AccountPatch patch) {
    auto checked = check_patch(patch);
    if (!checked) co_return pevo_core::fail(std::move(checked).error());

    std::optional<store::AccountRecord> changed =
        state.store->accounts.write([&](std::vector<store::AccountRecord>& list) -> std::optional<store::AccountRecord> {
            for (auto& r : list) {
                if (r.id != id) continue;
                // The patch is moved from, which is sound only because the function returns at the
                // first matching record and never applies it twice.
                apply_patch(r, std::move(patch));
                // Returns a copy, so the view below is built from the record as this call left it,
                // even if the list changes while the save is awaited.
                return r;
            }
            return std::nullopt;
        });
    auto saved = co_await run_blocking(app.runtime->blocking(),
                                       [&state] { return store::save_accounts_file(*state.store); });
    if (!saved) co_return pevo_core::fail(std::move(saved).error());
    // Tested after the save, so when the save fails, its error answers for an unknown id too.
    if (!changed) co_return command_fail("notFound", "Unknown account");
    co_return account_view(*changed);
}

// Background work and in-memory state for the account are dealt with first, then the stored
// record, then the password, and last the sign-out event. The later steps depend on the removed
// record, which supplies the address.
awaitable<CommandResult<void>> remove(App& app, state::AppState& state, const std::string& id) {
    state::stop_watcher(state, id);
    co_await state::stop_scheduler(state, id);
    co_await state::forget_account_state(state, id);
    auto removed = co_await run_blocking(app.runtime->blocking(),
                                         [&state, &id] { return state::remove_stored_account(*state.store, id); });
    // A failed rewrite keeps the password and reports no sign-out: the
    // record is still in the old file and comes back at the next start.
    if (!removed) co_return pevo_core::fail(std::move(removed).error());
    // No record had this id. The call still succeeds, without touching a password or reporting a
    // sign-out, so removing the same account twice is not an error.
    if (!*removed) co_return pevo_core::ok();
    // Kept in this coroutine's own frame, because the work on the blocking pool refers to it while
    // the coroutine is suspended.
    std::string address = (*removed)->email;
    (void)co_await run_blocking(app.runtime->blocking(), [&address]() -> CommandResult<void> {
        secrets::delete_password(address);
        return pevo_core::ok();
    });
    server::spawn_logout_event(app, state, address);
    co_return pevo_core::ok();
}

}  // namespace

// Problems with the arguments go through refuse, while failures of the change itself become an
// error with code and message. On success the page gets the whole account view, not just the
// changed fields. The call is taken by value, so it stays in the coroutine's frame across the
// wait.
boost::asio::awaitable<Outcome> update_account(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    Args args = call.read();
    auto id = args.text("accountId");
    if (!id) co_return refuse(std::move(id).error());
    auto patch_arg = args.object("patch");
    if (!patch_arg) co_return refuse(std::move(patch_arg).error());
    auto patch = read_patch(call, *patch_arg);
    if (!patch) co_return refuse(std::move(patch).error());

    auto view = co_await change_account(*call.app, **state, *id, std::move(*patch));
    if (!view) co_return Outcome::error(std::move(view).error());
    co_return Outcome::ok(account_view_json(*view));
}

boost::asio::awaitable<Outcome> remove_account(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    // The temporary reader may go at the end of this line, because text returns a string of its
    // own.
    auto id = call.read().text("accountId");
    if (!id) co_return refuse(std::move(id).error());
    co_return answer(co_await remove(*call.app, **state, *id));
}

}  // namespace ovelta_lib::commands
