/*
 * Reads and saves the rules document through the ManageSieve commands of one session, each awaited
 * in turn. Both operations begin with the script list, which tells whether the program's script
 * exists and which script is active. Saving first settles which other script must go on running,
 * then either removes the program's script or replaces it. The first failing command ends an
 * operation with its error, and steps already done on the server are not undone.
 */
#include "core/sieve/rules_ops.h"

#include "core/sieve/script.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace pevo_core::sieve {

namespace {

using boost::asio::awaitable;

// Rules that are all switched off still count here, because the script is also where the document
// is stored: one disabled rule keeps the script, an empty list with the reply off lets it go.
bool nothing_to_run(const MailRules& rules) { return !rules.auto_reply.enabled && rules.rules.empty(); }

}  // namespace

awaitable<Result<StoredRules>> sieve_read_rules(SieveSession& s) {
    auto list = co_await sieve_list_scripts(s);
    if (!list) co_return fail(std::move(list).error());
    for (const auto& e : *list) {
        if (e.name != kOwnScriptName) continue;
        auto text = co_await sieve_get_script(s, std::string(kOwnScriptName));
        if (!text) co_return fail(std::move(text).error());
        auto found = parse_rules_line(*text);
        if (!found) co_return StoredRules{};
        // A document whose every part is switched off filters nothing either way.
        bool filters = found->auto_reply.enabled ||
                       std::any_of(found->rules.begin(), found->rules.end(), [](const auto& r) { return r.enabled; });
        // With one disabled rule and no reply, an inactive script still counts as in force.
        bool in_force = e.active || !filters;
        co_return StoredRules{std::move(*found), in_force};
    }
    co_return StoredRules{};
}

awaitable<Result<void>> sieve_save_rules(SieveSession& s, const MailRules& rules, const std::string& address) {
    auto list = co_await sieve_list_scripts(s);
    if (!list) co_return fail(std::move(list).error());
    const SieveScriptEntry* own = nullptr;
    for (const auto& e : *list)
        if (e.name == kOwnScriptName) {
            // Points into `list`, which must therefore stay unchanged until the last use of `own`.
            own = &e;
            break;
        }

    // `own_text` is filled only when the program's script is the active one. `kept` names the
    // script to run beside the rules: if "work" is active, the first save includes it, and the
    // next save finds "work" again through that include line.
    std::optional<std::string> own_text;
    std::optional<std::string> kept;
    for (const auto& e : *list) {
        if (!e.active) continue;
        if (e.name != kOwnScriptName) {
            kept = e.name;
        } else {
            auto text = co_await sieve_get_script(s, std::string(kOwnScriptName));
            if (!text) co_return fail(std::move(text).error());
            own_text = std::move(*text);
            // Keep including what the program's script included before, as
            // long as that script still exists.
            auto included = find_included_script(*own_text);
            // A script including itself would be an error, so its own name is never kept.
            if (included && *included != kOwnScriptName)
                for (const auto& other : *list)
                    if (other.name == *included) kept = *included;
        }
        break;
    }

    if (nothing_to_run(rules)) {
        if (!own) co_return ok();
        auto kept_copy = co_await sieve_preserve_foreign_script(s, own_text);
        if (!kept_copy) co_return kept_copy;
        if (own->active) {
            // ManageSieve refuses to delete the active script, so activation moves to `kept`
            // first; an empty name leaves no script active.
            auto a = co_await sieve_set_active(s, kept.value_or(std::string()));
            if (!a) co_return a;
        }
        co_return co_await sieve_delete_script(s, std::string(kOwnScriptName));
    }

    // Tested only after the removal branch, which activates `kept` directly and needs no include.
    if (kept && !has_include_extension(s.capabilities.sieve))
        co_return fail(protocol_error(
            "the server does not support the Sieve \"include\" extension, so the active script \"" + *kept +
            "\" cannot keep running next to the rules; it was left unchanged"));
    std::optional<std::string_view> included;
    // A view into `kept`, which has to outlive the rendering.
    if (kept) included = *kept;
    std::string script = render_sieve_script(rules, address, included);
    auto checked = co_await sieve_check_script(s, script);
    if (!checked) co_return checked;
    if (own) {
        // Must precede the upload, which overwrites the script stored under this name.
        auto kept_copy = co_await sieve_preserve_foreign_script(s, own_text);
        if (!kept_copy) co_return kept_copy;
    }
    auto put = co_await sieve_put_script(s, std::string(kOwnScriptName), std::move(script));
    if (!put) co_return put;
    co_return co_await sieve_set_active(s, std::string(kOwnScriptName));
}

}  // namespace pevo_core::sieve
