// Snoozing messages until a time and waking them at once. The snooze keyword
// on the server is the only record of a snooze; nothing is kept here.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "app/commands/handlers.h"
#include "app/commands/mailbox.h"
#include "app/state/folder_cache.h"
#include "app/state/sessions.h"
#include "core/imap/snooze_ops.h"
#include "core/keywords.h"
#include "core/snooze.h"

namespace ovelta_lib::commands {

using boost::asio::awaitable;
using pevo_core::imap::ImapSession;

namespace {

// Result<void> cannot travel through the session road's value slot.
struct Done {};

}  // namespace

awaitable<Outcome> snooze_messages(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto args = call.read();
    auto account_id = args.text("accountId");
    if (!account_id) co_return refuse(std::move(account_id).error());
    auto folder = args.text("folder");
    if (!folder) co_return refuse(std::move(folder).error());
    auto uids = args.u32_list("uids");
    if (!uids) co_return refuse(std::move(uids).error());
    auto until = args.text("until");
    if (!until) co_return refuse(std::move(until).error());

    auto account = mailbox::known_account(**state, *account_id);
    if (!account) co_return Outcome::error(std::move(account).error());
    auto minutes = pevo_core::snooze::snooze_minutes(*until);
    if (!minutes) co_return Outcome::error(command_error_from_core(std::move(minutes).error()));

    // The slot is held for both tries. A lost connection after the move was
    // sent is not retried from the source folder: the messages may already
    // be in Snoozed without their keyword, so the new connection finishes
    // (or undoes) the work there.
    auto progress = std::make_shared<pevo_core::imap::SnoozeProgress>();
    bool first = true;
    state::SessionWork<Done> work = [&](ImapSession& session) -> awaitable<pevo_core::Result<Done>> {
        const bool resume = !first;
        first = false;
        // Two awaits in one conditional expression miscompile here: kept apart.
        if (resume) {
            auto r = co_await pevo_core::imap::resume_snooze(session, *folder, *uids, *minutes, *progress);
            if (!r) co_return pevo_core::fail(std::move(r).error());
            co_return Done{};
        }
        auto r = co_await pevo_core::imap::snooze_in_folder(session, *folder, *uids, *minutes, progress.get());
        if (!r) co_return pevo_core::fail(std::move(r).error());
        co_return Done{};
    };
    auto done = co_await state::run_with_session<Done>(**state, *account, state::keyring_reader(*call.app), std::move(work));
    if (!done) co_return Outcome::error(std::move(done).error());
    // A Snoozed folder made just now shows in the next listing.
    state::forget_folders(**state, account->id);
    co_return Outcome::ok(nullptr);
}

awaitable<Outcome> unsnooze_messages(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto args = call.read();
    auto account_id = args.text("accountId");
    if (!account_id) co_return refuse(std::move(account_id).error());
    auto uids = args.u32_list("uids");
    if (!uids) co_return refuse(std::move(uids).error());

    auto account = mailbox::known_account(**state, *account_id);
    if (!account) co_return Outcome::error(std::move(account).error());

    state::SessionWork<Done> work = [&](ImapSession& session) -> awaitable<pevo_core::Result<Done>> {
        if (uids->empty()) co_return Done{};
        auto snoozed = co_await pevo_core::imap::find_snoozed_folder(session, false);
        if (!snoozed) co_return pevo_core::fail(std::move(snoozed).error());
        if (!*snoozed) co_return pevo_core::fail(pevo_core::not_found_error("the mailbox has no \"Snoozed\" folder"));
        auto records = co_await pevo_core::imap::fetch_uid_flags(session, **snoozed, *uids);
        if (!records) co_return pevo_core::fail(std::move(records).error());
        // Woken whatever their time, and also without any snooze keyword.
        std::vector<pevo_core::imap::WakeRecord> wake;
        for (const auto& r : *records)
            wake.push_back({r.uid, pevo_core::keywords::collect_snooze_keywords(r.flags.keywords)});
        auto woken = co_await pevo_core::imap::wake_messages(session, **snoozed, "INBOX", wake);
        if (!woken) co_return pevo_core::fail(std::move(woken).error());
        co_return Done{};
    };
    auto done = co_await state::run_with_session<Done>(**state, *account, state::keyring_reader(*call.app), std::move(work));
    if (!done) co_return Outcome::error(std::move(done).error());
    co_return Outcome::ok(nullptr);
}

}  // namespace ovelta_lib::commands
