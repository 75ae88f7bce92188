/*
 * Carries out the mail steps of a scheduled-sending pass for one account with the application's
 * own sessions, keyring and blocking pool. The IMAP steps are coroutine lambdas handed to
 * `on_session`, which runs them on a session and turns a command error back into a core one.
 * Sending takes the password from the keyring and goes over SMTP instead, and the send records are
 * read and written as jobs on the blocking pool. The mailbox holds only references, so nothing is
 * remembered here between two calls.
 */
#include "app/sync/schedule_mailbox.h"

#include <algorithm>
#include <utility>

#include "app/state/blocking.h"
#include "app/state/folder_cache.h"
#include "app/state/sessions.h"
#include "core/imap/fetch_ops.h"
#include "core/imap/select_ops.h"
#include "core/imap/store_ops.h"
#include "core/imap/summary_ops.h"
#include "app/sync/send_records.h"
#include "core/smtp.h"

namespace ovelta_lib::schedule {

namespace {

using boost::asio::awaitable;
using pevo_core::fail;
using pevo_core::Result;
using pevo_core::imap::ImapSession;

// The slot road reports in command terms; the pass wants core kinds back.
template <typename T>
awaitable<Result<T>> on_session(App& app, state::AppState& state, const store::AccountRecord& account,
                                state::SessionWork<T> work) {
    // The reader is passed along so that the password can be fetched if a login is needed.
    auto r = co_await state::run_with_session<T>(state, account, state::keyring_reader(app), std::move(work));
    if (!r) co_return fail(core_error_from_command(std::move(r).error()));
    co_return std::move(*r);
}

}  // namespace

pevo_core::snooze::OnSession account_sessions(App& app, state::AppState& state, const store::AccountRecord& account) {
    // The result keeps references, not copies, of the three arguments. `work` is a parameter of
    // the coroutine and lives in its frame, so the inner lambda may refer to it across
    // suspensions.
    return [&app, &state, &account](pevo_core::snooze::SessionWork work) -> awaitable<Result<void>> {
        // `on_session` needs a value type, so success travels as a `true` that is thrown away and
        // replaced by an empty result below.
        auto r = co_await on_session<bool>(app, state, account, [&work](ImapSession& s) -> awaitable<Result<bool>> {
            if (auto done = co_await work(s); !done) co_return fail(std::move(done).error());
            co_return true;
        });
        if (!r) co_return fail(std::move(r).error());
        co_return pevo_core::ok();
    };
}

awaitable<Result<std::vector<pevo_core::imap::Folder>>> AccountMailbox::folders() {
    auto r = co_await state::account_folders(app_, state_, account_);
    // This goes through `account_folders` and not `on_session`, so the command error has to be
    // converted here.
    if (!r) co_return fail(core_error_from_command(std::move(r).error()));
    co_return std::move(*r);
}

awaitable<Result<std::vector<pevo_core::MessageSummary>>> AccountMailbox::scheduled_drafts(const std::string& drafts) {
    using List = std::vector<pevo_core::MessageSummary>;
    co_return co_await on_session<List>(app_, state_, account_, [&drafts](ImapSession& s) -> awaitable<Result<List>> {
        // Refreshed, so that drafts saved since the last look are seen.
        if (auto selected = co_await pevo_core::imap::select_folder(s, drafts, true); !selected)
            co_return fail(std::move(selected).error());
        const std::string criteria(pevo_core::schedule::kScheduledSearch);
        auto uids = co_await pevo_core::imap::uid_search(s, criteria);
        if (!uids) co_return fail(std::move(uids).error());
        // `std::unique` only removes neighbours, so the sort has to come first: hits 7, 3, 7
        // become 3, 7, 7 and then 3, 7. Each draft is thus asked for once, in ascending UID order.
        std::sort(uids->begin(), uids->end());
        uids->erase(std::unique(uids->begin(), uids->end()), uids->end());
        // No hits is a success with an empty list. It must return before the fetch, because IMAP
        // has no way to write an empty UID set.
        if (uids->empty()) co_return List{};
        auto summaries = co_await pevo_core::imap::fetch_summaries(s, drafts, *uids);
        if (!summaries) co_return fail(std::move(summaries).error());
        // A search hit alone is not enough: a draft whose summary carries no send time is dropped,
        // so the caller can rely on `send_at` being set.
        std::erase_if(*summaries, [](const pevo_core::MessageSummary& m) { return !m.send_at; });
        co_return std::move(*summaries);
    });
}

awaitable<Result<pevo_core::compose::Outgoing>> AccountMailbox::load_draft(const std::string& drafts, uint32_t uid) {
    using pevo_core::compose::Outgoing;
    co_return co_await on_session<Outgoing>(
        app_, state_, account_, [&drafts, uid](ImapSession& s) -> awaitable<Result<Outgoing>> {
            auto detail = co_await pevo_core::imap::fetch_message_detail(s, drafts, uid);
            if (!detail) co_return fail(std::move(detail).error());
            std::vector<std::string> parts;
            // The parts are fetched one after another in the order of the attachments, so
            // `parts[i]` holds the bytes of `attachments[i]`. A single failed part fails the whole
            // load, which keeps a message from being built with an attachment missing.
            for (const auto& a : detail->attachments) {
                auto part = co_await pevo_core::imap::fetch_part(s, drafts, uid, a.id);
                if (!part) co_return fail(std::move(part).error());
                parts.push_back(std::move(part->bytes));
            }
            co_return pevo_core::schedule::outgoing_from_draft(*detail, parts);
        });
}

awaitable<Result<std::string>> AccountMailbox::send(const pevo_core::Address& sender,
                                                    const pevo_core::compose::Outgoing& message,
                                                    const std::string& message_id) {
    // Read anew for each message, so a password changed between two sends is picked up. If the
    // keyring gives none, the call ends before SMTP is tried.
    auto password = co_await state::keyring_reader(app_)(account_);
    if (!password) co_return fail(core_error_from_command(std::move(password).error()));
    const pevo_core::ServerSettings settings = state::account_server_settings(account_);
    // The SMTP result is already in core terms and is returned without conversion, unlike the
    // keyring error above.
    co_return co_await pevo_core::smtp::smtp_send_as(settings, *password, sender, message, message_id);
}

awaitable<Result<std::string>> AccountMailbox::raw_draft(const std::string& drafts, uint32_t uid) {
    co_return co_await on_session<std::string>(
        app_, state_, account_, [&drafts, uid](ImapSession& s) -> awaitable<Result<std::string>> {
            co_return co_await pevo_core::imap::fetch_raw_message(s, drafts, uid);
        });
}

awaitable<Result<void>> AccountMailbox::append(const std::string& folder, const std::string& raw,
                                               const std::vector<pevo_core::imap::MessageFlag>& flags) {
    // The slot road carries a value; the new UID is not needed here.
    auto r = co_await on_session<bool>(app_, state_, account_,
                                       [&folder, &raw, &flags](ImapSession& s) -> awaitable<Result<bool>> {
                                           // Mind the order: `append_to_folder` takes the flags
                                           // before the raw message, the reverse of this method's
                                           // own parameters.
                                           auto uid = co_await pevo_core::imap::append_to_folder(s, folder, flags, raw);
                                           if (!uid) co_return fail(std::move(uid).error());
                                           co_return true;
                                       });
    if (!r) co_return fail(std::move(r).error());
    co_return pevo_core::ok();
}

awaitable<Result<void>> AccountMailbox::remove(const std::string& drafts, uint32_t uid) {
    auto r = co_await on_session<bool>(app_, state_, account_, [&drafts, uid](ImapSession& s) -> awaitable<Result<bool>> {
        const std::vector<uint32_t> uids{uid};
        // Left without a value on purpose: no trash folder is named to `delete_uids` for the draft
        // being removed.
        const std::optional<std::string> no_trash;
        auto deleted = co_await pevo_core::imap::delete_uids(s, drafts, uids, no_trash);
        if (!deleted) co_return fail(std::move(deleted).error());
        co_return true;
    });
    if (!r) co_return fail(std::move(r).error());
    co_return pevo_core::ok();
}

awaitable<Result<bool>> AccountMailbox::holds_message(const std::string& folder, const std::string& message_id) {
    // Sent folders are searched by header, which servers match as a substring:
    // the bare id is enough, and one that needs quoting is no id of ours.
    if (message_id.find_first_of("\"\\\r\n") != std::string::npos) co_return false;
    co_return co_await on_session<bool>(
        app_, state_, account_, [&folder, &message_id](ImapSession& s) -> awaitable<Result<bool>> {
            // Selected with a refresh, as for the drafts, so that a copy filed a moment ago is
            // found too.
            if (auto selected = co_await pevo_core::imap::select_folder(s, folder, true); !selected)
                co_return fail(std::move(selected).error());
            auto found = co_await pevo_core::imap::search_message_id_field(s, message_id);
            // A failed search is passed on as an error and not as `false`, so the caller can tell
            // "not in the folder" from "could not look".
            if (!found) co_return fail(std::move(found).error());
            co_return !found->empty();
        });
}

awaitable<Result<std::vector<pevo_core::schedule::SendRecord>>> AccountMailbox::read_send_records() {
    using Records = std::vector<pevo_core::schedule::SendRecord>;
    const std::filesystem::path dir = state_.store->data_dir;
    const std::string& id = account_.id;
    // The `schedule::` prefix is needed: inside the class the plain name means this method, which
    // hides the free function that reads the file. The lambda refers to `dir` and `id` in this
    // coroutine's frame, so the frame has to stay alive until the job on the pool has ended.
    auto read = [&dir, &id]() -> CommandResult<Records> { return schedule::read_send_records(dir, id); };
    auto r = co_await run_blocking(app_.runtime->blocking(), read);
    if (!r) co_return fail(core_error_from_command(std::move(r).error()));
    co_return std::move(*r);
}

awaitable<Result<void>> AccountMailbox::write_send_records(const std::vector<pevo_core::schedule::SendRecord>& records,
                                                           bool durable) {
    const std::filesystem::path dir = state_.store->data_dir;
    const std::string& id = account_.id;
    // Everything but `durable` is captured by reference, so `records` must stay alive and
    // unchanged in the caller until this call completes. As in the reader, the prefix picks the
    // free function over the method of the same name.
    auto write = [&dir, &id, &records, durable]() -> CommandResult<void> {
        return schedule::write_send_records(dir, id, records, durable);
    };
    auto r = co_await run_blocking(app_.runtime->blocking(), write);
    if (!r) co_return fail(core_error_from_command(std::move(r).error()));
    co_return pevo_core::ok();
}

}  // namespace ovelta_lib::schedule
