#include "core/imap/idle_ops.h"

namespace pevo_core::imap {

bool note_idle_response(ImapConnection& conn, const ImapLine& line) {
    const ImapResponse* r = line.get();
    if (!r) return false;
    switch (r->kind) {
        case ImapResponse::Kind::Exists: {
            bool change = !conn.last_exists || *conn.last_exists != r->number;
            conn.last_exists = r->number;
            return change;
        }
        case ImapResponse::Kind::Expunge:
            if (conn.last_exists && *conn.last_exists > 0) --*conn.last_exists;
            return true;
        case ImapResponse::Kind::Fetch:
            return true;
        default:
            return false;
    }
}

boost::asio::awaitable<Result<bool>> end_idle(ImapConnection& conn, std::string_view idle_tag, bool changed) {
    conn.idling = false;
    auto w = co_await write_with_deadline(conn, "DONE\r\n");
    if (!w) co_return fail(std::move(w).error());
    auto r = co_await collect_until_tagged(conn, idle_tag);
    if (!r) co_return fail(std::move(r).error());
    for (const auto& line : r->responses)
        if (note_idle_response(conn, line)) changed = true;
    co_return changed;
}

}  // namespace pevo_core::imap
