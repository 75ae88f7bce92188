#include "core/imap/idle_watch.h"

#include "core/imap/idle_ops.h"
#include "core/imap/logs.h"
#include "core/utf7.h"


#include <algorithm>
#include <vector>

namespace pevo_core::imap {

using boost::asio::awaitable;
using std::chrono::steady_clock;

namespace {

// The tagged completion of a command whose reading happened here, not in
// collect_until_tagged.
void finished(ImapConnection& conn) {
    if (conn.pending > 0) --conn.pending;
}

// Every response counts towards the last seen count, also after the first
// change. A kept line is parsed again to be judged, then dropped back to its bytes.
bool any_change(ImapConnection& conn, std::vector<ImapLine>& lines) {
    bool changed = false;
    for (auto& line : lines) {
        if (note_idle_response(conn, line)) changed = true;
        line.compact();
    }
    return changed;
}

awaitable<Result<WatchChange>> finish_idle(IdleWatch& w, bool changed) {
    w.exchange = IdleWatch::Exchange::Interrupted;
    auto r = co_await end_idle(w.session.conn, w.idle_tag, changed);
    if (!r) co_return fail(std::move(r).error());
    w.exchange = IdleWatch::Exchange::Quiet;
    co_return *r ? WatchChange::Changed : WatchChange::Unchanged;
}

awaitable<Result<WatchChange>> idle_cycle(IdleWatch& w) {
    ImapConnection& conn = w.session.conn;
    if (w.exchange == IdleWatch::Exchange::Interrupted)
        co_return fail(network_error("the IDLE connection was interrupted; start a new watcher"));
    w.exchange = IdleWatch::Exchange::Interrupted;
    auto tag = begin_command(conn);
    if (!tag) co_return fail(std::move(tag).error());
    if (conn_log()->should_log(spdlog::level::debug)) conn_log()->debug("imap > {} IDLE host={}", *tag, conn.host);
    const std::string line = *tag + " IDLE\r\n";  // named: see core/net.h on temporaries
    if (auto wrote = co_await write_with_deadline(conn, line); !wrote) co_return fail(std::move(wrote).error());

    KeptResponses early;
    auto refused = co_await await_continuation(conn, *tag, early);
    if (!refused) co_return fail(std::move(refused).error());
    if (*refused) {
        w.exchange = IdleWatch::Exchange::Quiet;
        co_return fail(protocol_error("IDLE refused: " + server_detail((*refused)->text)));
    }

    conn.idling = true;
    stop_answer_clock(conn);
    w.exchange = IdleWatch::Exchange::Idling;
    w.idle_tag = *tag;
    w.renew_at = steady_clock::now() + w.timings.renewal;
    if (any_change(conn, early.lines)) co_return co_await finish_idle(w, true);

    while (true) {
        // Rounded up: a wait cut short by the rounding would send DONE before
        // the renewal instant.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(w.renew_at - steady_clock::now());
        if (left.count() <= 0) co_return co_await finish_idle(w, false);
        auto got = co_await await_response(conn, left);
        if (!got) co_return fail(std::move(got).error());
        if (!*got) co_return co_await finish_idle(w, false);
        const ImapLine& line = **got;
        const ImapResponse* r = line.get();
        if (!r) {
            // A line the parser refused may still be a change (VANISHED).
            if (note_idle_response(conn, line)) co_return co_await finish_idle(w, true);
            continue;
        }
        if (r->kind == ImapResponse::Kind::Tagged) {
            if (r->tag != w.idle_tag) continue;
            // The server ended the IDLE itself.
            finished(conn);
            conn.idling = false;
            w.exchange = IdleWatch::Exchange::Quiet;
            co_return WatchChange::Unchanged;
        }
        if (r->kind == ImapResponse::Kind::Status) {
            if (r->status != Status::Bye) continue;
            w.exchange = IdleWatch::Exchange::Interrupted;
            co_return fail(network_error("server closed the IDLE connection: " + r->text.text.value_or("")));
        }
        if (note_idle_response(conn, line)) co_return co_await finish_idle(w, true);
    }
}

awaitable<Result<WatchChange>> poll_cycle(IdleWatch& w) {
    ImapConnection& conn = w.session.conn;
    if (w.exchange == IdleWatch::Exchange::Interrupted)
        co_return fail(network_error("the connection was interrupted; start a new watcher"));
    auto cycle_end = steady_clock::now() + w.timings.renewal;
    while (true) {
        auto now = steady_clock::now();
        if (now >= cycle_end) co_return WatchChange::Unchanged;
        // The pause ends early when the server speaks by itself (or the
        // connection is closed under it); the NOOP then reads what it said.
        auto pause = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<steady_clock::duration>(cycle_end - now, w.timings.poll));
        w.exchange = IdleWatch::Exchange::Interrupted;
        if (conn.buffer.empty()) {
            auto spoke = co_await await_bytes(conn, pause);
            if (!spoke) co_return fail(std::move(spoke).error());
        }
        auto cmd = command_new("NOOP");
        auto r = co_await run_command(conn, cmd);
        if (!r) co_return fail(std::move(r).error());
        w.exchange = IdleWatch::Exchange::Quiet;
        if (any_change(conn, r->responses)) co_return WatchChange::Changed;
    }
}

}  // namespace

awaitable<Result<InboxUids>> examine_inbox(ImapSession& session) {
    auto cmd = command_new("EXAMINE ");
    utf7::encode_mailbox_name(cmd, "INBOX");
    auto r = co_await run_command(session.conn, cmd);
    if (!r) co_return fail(std::move(r).error());
    const Completion& c = r->completion;
    if (c.status == Status::No)
        co_return fail(not_found_error("folder \"INBOX\" cannot be opened: " + server_detail(c.text)));
    if (c.status != Status::Ok) co_return fail(protocol_error("EXAMINE failed: " + server_detail(c.text)));
    InboxUids uids;
    for (const auto& line : r->responses) {
        const ImapResponse* resp = line.get();
        if (!resp) continue;
        if (resp->kind == ImapResponse::Kind::Exists) session.conn.last_exists = resp->number;
        if (resp->kind != ImapResponse::Kind::Status || resp->status != Status::Ok || !resp->text.code) continue;
        const ResponseCode& code = *resp->text.code;
        if (code.kind == CodeKind::UidValidity) uids.validity = code.number;
        // UIDNEXT is a non-zero number; a 0 says nothing.
        if (code.kind == CodeKind::UidNext && code.number > 0) uids.next = code.number;
    }
    co_return uids;
}

awaitable<Result<WatchChange>> wait_for_change(IdleWatch& watch) {
    if (watch.session.conn.has_capability("IDLE")) co_return co_await idle_cycle(watch);
    co_return co_await poll_cycle(watch);
}

}  // namespace pevo_core::imap
