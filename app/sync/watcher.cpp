#include "app/sync/watcher.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "app/store/contacts.h"
#include "app/state/folder_cache.h"
#include "app/state/sessions.h"
#include "app/sync/mail_events.h"
#include "core/imap/select_ops.h"
#include "core/imap/summary_ops.h"
#include "core/log.h"

namespace ovelta_lib::background {

using boost::asio::awaitable;
using pevo_core::MessageSummary;
namespace imap = pevo_core::imap;

namespace {

constexpr std::string_view kInbox = "INBOX";

const std::shared_ptr<spdlog::logger>& sync_log() {
    static const auto logger = pevo_core::log::get("ovelta_lib::sync");
    return logger;
}

// Not a network failure: the session road must not reconnect for it.
pevo_core::CoreError stopped() { return pevo_core::protocol_error("the inbox watcher was stopped"); }

void emit(WatcherTask& task, MailEvent event) {
    task.handle->send_unless_aborted([&] { emit_mail_event(task.app, std::move(event)); });
}

struct OpenedWatch {
    imap::IdleWatch watch;
    imap::InboxUids uids;
};

// A new connection of the watcher's own, logged in and examining INBOX.
awaitable<pevo_core::Result<OpenedWatch>> open_watch(WatcherTask& task, const std::string& password) {
    pevo_core::ServerSettings settings = state::account_server_settings(task.account);
    auto session = co_await imap::connect_and_login(settings, password, task.settings.limits);
    if (!session) co_return pevo_core::fail(std::move(session).error());
    auto examined = co_await imap::examine_inbox(*session);
    if (!examined) co_return pevo_core::fail(std::move(examined).error());
    co_return OpenedWatch{imap::IdleWatch(std::move(*session), task.settings.watch), *examined};
}

// The baseline's UIDs hold only while the inbox keeps its UIDVALIDITY (RFC 3501
// section 2.3.1.1). After a change the old numbers mean nothing: everything in
// the inbox counts as seen, so the baseline restarts below its UIDNEXT.
// True when the baseline was reset (there is nothing to catch up on then).
bool follow_uid_validity(const imap::InboxUids& uids, std::optional<uint32_t>& validity,
                         std::optional<uint32_t>& baseline) {
    if (!uids.validity) return false;
    const bool renumbered = validity && *validity != *uids.validity;
    validity = uids.validity;
    if (!renumbered) return false;
    // Without UIDNEXT the newest message gives the baseline, as on a first connection.
    if (uids.next) baseline = *uids.next - 1;
    else baseline.reset();
    return true;
}

// The first baseline; a failure leaves it unset, and the next change tries again.
awaitable<void> learn_baseline(WatcherTask& task, std::optional<uint32_t>& baseline) {
    auto read = co_await read_inbox_baseline(task);
    if (read) baseline = *read;
}

}  // namespace

void emit_sync_state(WatcherTask& task, std::string_view state, std::optional<std::string> error) {
    emit(task, sync_state_event(task.account.id, state, error));
}

awaitable<CommandResult<uint32_t>> read_inbox_baseline(WatcherTask& task) {
    auto handle = task.handle;
    state::SessionWork<std::vector<MessageSummary>> newest =
        [handle](imap::ImapSession& s) -> awaitable<pevo_core::Result<std::vector<MessageSummary>>> {
        if (handle->aborted()) co_return pevo_core::fail(stopped());
        imap::MessagePage page;  // lives in this frame while the page is listed
        page.folder = std::string(kInbox);
        page.limit = 1;
        co_return co_await imap::list_message_page(s, page);
    };
    auto reader = state::keyring_reader(task.app);
    auto listed = co_await state::run_with_session<std::vector<MessageSummary>>(*task.state, task.account, reader,
                                                                                std::move(newest));
    if (!listed) co_return pevo_core::fail(std::move(listed).error());
    co_return listed->empty() ? uint32_t{0} : listed->front().uid;
}

awaitable<std::optional<uint32_t>> fetch_new_mail(WatcherTask& task, uint32_t baseline) {
    constexpr uint32_t kHighest = std::numeric_limits<uint32_t>::max();
    auto handle = task.handle;
    state::SessionWork<std::vector<MessageSummary>> above = [baseline, handle](imap::ImapSession& s)
        -> awaitable<pevo_core::Result<std::vector<MessageSummary>>> {
        // An abort while the slot was awaited: no IMAP work for a stopped watcher.
        if (handle->aborted()) co_return pevo_core::fail(stopped());
        const std::string inbox(kInbox);
        if (auto selected = co_await imap::select_folder(s, inbox, true); !selected)
            co_return pevo_core::fail(std::move(selected).error());
        uint32_t first = baseline == kHighest ? kHighest : baseline + 1;
        auto found = co_await imap::undeleted_from(s, first);
        if (!found) co_return pevo_core::fail(std::move(found).error());
        // "n:*" takes in the highest UID even when it is below n (RFC 3501 section 6.4.8).
        std::vector<uint32_t> uids;
        for (uint32_t uid : *found)
            if (uid > baseline) uids.push_back(uid);
        std::sort(uids.begin(), uids.end());
        uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
        if (uids.empty()) co_return std::vector<MessageSummary>{};
        co_return co_await imap::fetch_summaries(s, inbox, uids);
    };
    auto reader = state::keyring_reader(task.app);
    auto fetched = co_await state::run_with_session<std::vector<MessageSummary>>(*task.state, task.account, reader,
                                                                                 std::move(above));
    // The slot is released here, before anything is recorded or emitted.
    if (task.handle->aborted()) co_return std::nullopt;
    if (!fetched) {
        const CommandError& e = fetched.error();
        sync_log()->warn("fetch_new failed: {}: {}", e.code, e.message);
        co_return std::nullopt;
    }
    if (fetched->empty()) co_return std::nullopt;
    (void)contacts::record_senders(*task.state->store, *fetched);
    uint32_t highest = 0;
    for (const auto& m : *fetched) highest = std::max(highest, m.uid);
    emit(task, new_mail_event(task.account.id, std::move(*fetched)));
    co_return highest;
}

awaitable<void> run_watcher(WatcherTask task) {
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
    std::optional<imap::IdleWatch> watch;
    // Abort closes the connection and ends the pause, on this strand; the hook
    // goes with the task, however it ends.
    task.handle->set_stop_hook([&pause, &watch] {
        pause.cancel();
        if (watch) watch->session.conn.stream.close_now();
    });
    struct Unhook {
        state::WatcherHandle& handle;
        ~Unhook() { handle.set_stop_hook({}); }
    } unhook{*task.handle};

    auto backoff = task.settings.first_backoff;
    std::optional<uint32_t> baseline;
    // The inbox's UIDVALIDITY that the baseline's UIDs belong to.
    std::optional<uint32_t> validity;
    auto reader = state::keyring_reader(task.app);
    while (!task.handle->aborted()) {
        auto password = co_await reader(task.account);
        if (task.handle->aborted()) co_return;
        if (!password) {
            emit_sync_state(task, "error", std::string("auth"));
            co_return;
        }
        auto opened = co_await open_watch(task, *password);
        password->assign(password->size(), '\0');
        if (task.handle->aborted()) co_return;  // a new connection goes unused, without LOGOUT
        if (!opened) {
            const pevo_core::CoreError& e = opened.error();
            if (e.kind() == pevo_core::ErrorKind::Auth) {
                emit_sync_state(task, "error", e.text());
                co_return;
            }
            emit_sync_state(task, "offline", e.display());
        } else {
            watch.emplace(std::move(opened->watch));
            const bool renumbered = follow_uid_validity(opened->uids, validity, baseline);
            emit_sync_state(task, "idle", std::nullopt);
            backoff = task.settings.first_backoff;
            // Catch up on what came while there was no connection.
            if (!baseline) {
                co_await learn_baseline(task, baseline);
            } else if (!renumbered) {
                if (auto newest = co_await fetch_new_mail(task, *baseline)) baseline = *newest;
            }
            while (!task.handle->aborted()) {
                if (task.settings.watching) task.settings.watching(baseline);
                auto change = co_await imap::wait_for_change(*watch);
                if (task.handle->aborted()) break;
                if (!change) {
                    std::string text = change.error().display();
                    sync_log()->info("idle connection lost for {}: {}", task.account.email, text);
                    emit_sync_state(task, "offline", std::move(text));
                    break;
                }
                if (*change == imap::WatchChange::Unchanged) continue;
                if (!baseline) {
                    co_await learn_baseline(task, baseline);
                } else if (auto newest = co_await fetch_new_mail(task, *baseline)) {
                    baseline = *newest;
                } else {
                    emit(task, folder_changed_event(task.account.id, kInbox));
                }
            }
            watch.reset();  // the connection goes without LOGOUT
        }
        if (task.handle->aborted()) co_return;
        pause.expires_after(backoff);
        (void)co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        backoff = std::min(backoff * 2, task.settings.longest_backoff);
    }
}

}  // namespace ovelta_lib::background
