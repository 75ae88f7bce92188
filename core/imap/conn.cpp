#include "core/imap/conn.h"
#include "core/imap/logs.h"
#include "core/imap/response_sink.h"

#include "core/ascii.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/unicode.h"

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <span>

namespace pevo_core::imap {

using boost::asio::awaitable;

namespace {

// "60" for whole seconds, "0.25" for the short limits of tests.
std::string seconds_text(net::milliseconds limit) {
    auto ms = limit.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000);
    return fmt::format("{:g}", static_cast<double>(ms) / 1000.0);
}

CoreError mark_closed(ImapConnection& conn, std::string text) {
    if (!conn.closed_reason) conn.closed_reason = text;
    return network_error(std::move(text));
}

bool is_tagged(const ImapLine& line, std::string_view tag) {
    auto r = line.get();
    return r && r->kind == ImapResponse::Kind::Tagged && r->tag == tag;
}

bool is_continuation(const ImapLine& line) {
    auto r = line.get();
    return r && r->kind == ImapResponse::Kind::Continuation;
}

// Whether the task running this coroutine was cancelled. A cancelled read or
// write is not a fault of the connection: it stays with its command pending,
// so the next command refuses it as interrupted.
awaitable<bool> was_cancelled() {
    auto state = co_await boost::asio::this_coro::cancellation_state;
    co_return state.cancelled() != boost::asio::cancellation_type::none;
}

CoreError cancelled_error() { return network_error("the command was cancelled"); }

void finish_pending(ImapConnection& conn) {
    if (conn.pending > 0) --conn.pending;
    if (conn.pending == 0) stop_answer_clock(conn);
}

// The time the answer under way may take in all: the least any answer gets,
// and its bytes so far at the slowest rate a real server sends.
net::milliseconds answer_allowance(const ImapConnection& conn) {
    const size_t rate = std::max<size_t>(conn.limits.answer_rate, 1);
    return conn.limits.answer + net::milliseconds(conn.answer_bytes / rate * 1000 + conn.answer_bytes % rate * 1000 / rate);
}

// What is left of the answer's allowance, or nothing when no answer is timed.
std::optional<net::milliseconds> answer_left(const ImapConnection& conn) {
    if (!conn.answer_since) return std::nullopt;
    auto end = *conn.answer_since + answer_allowance(conn);
    return std::chrono::duration_cast<net::milliseconds>(end - std::chrono::steady_clock::now());
}

CoreError answer_timed_out(ImapConnection& conn) {
    // In whole seconds from one second up: the allowance grows with every byte.
    auto allowed = answer_allowance(conn);
    if (allowed >= std::chrono::seconds(1)) allowed = std::chrono::duration_cast<std::chrono::seconds>(allowed);
    return mark_closed(conn, conn.host + " did not answer within " + seconds_text(allowed) + "s");
}

}  // namespace

ImapConnection::ImapConnection(net::MailStream s, std::string h, net::Limits l, ReaderLimits reader_limits)
    : stream(std::move(s)), host(h), limits(l), buffer(std::move(h), reader_limits) {}

bool ImapConnection::has_capability(std::string_view name) const {
    std::string wanted = ascii::upper(name);
    for (const auto& c : capabilities)
        if (ascii::upper(c) == wanted) return true;
    return false;
}

ImapConnection new_connection(net::MailStream stream, std::string host, net::Limits limits) {
    return ImapConnection(std::move(stream), std::move(host), limits);
}

void start_answer_clock(ImapConnection& conn) {
    conn.answer_since = std::chrono::steady_clock::now();
    conn.answer_bytes = 0;
}

void stop_answer_clock(ImapConnection& conn) {
    conn.answer_since.reset();
    conn.stream.end_reads();
}

Result<std::string> begin_command(ImapConnection& conn) {
    if (conn.closed_reason) {
        return fail(network_error("connection to " + conn.host + " is closed (" + *conn.closed_reason + "); reconnect"));
    }
    if (conn.pending != 0) {
        // A command was begun and never finished (its task was dropped): the
        // server's state is unknown, so this connection is done.
        return fail(mark_closed(conn, "a previous command was interrupted"));
    }
    ++conn.pending;
    ++conn.tag_counter;
    start_answer_clock(conn);
    return "P" + std::to_string(conn.tag_counter);
}

awaitable<Result<void>> write_with_deadline(ImapConnection& conn, std::string_view bytes) {
    net::IoResult io = co_await conn.stream.write_all(bytes, conn.limits.write);
    if (io.ok()) {
        // An answer is timed from the last bytes of its command: a large
        // literal may take long to send on a slow link.
        if (conn.answer_since) start_answer_clock(conn);
        co_return ok();
    }
    if (co_await was_cancelled()) co_return fail(cancelled_error());
    std::string text;
    if (io.status == net::IoStatus::TimedOut) {
        text = "write to " + conn.host + " timed out";
    } else {
        text = "write to " + conn.host + " failed: " + (io.error.empty() ? std::string("connection closed") : io.error);
    }
    co_return fail(mark_closed(conn, std::move(text)));
}

namespace {

// One read into the buffer within `limit`: true when bytes came, false when
// the limit passed first. With `keep`, that leaves the stream usable.
awaitable<Result<bool>> read_more(ImapConnection& conn, net::milliseconds limit, bool keep) {
    conn.buffer.prepare_read();
    std::span<char> into(conn.buffer.free_begin(), conn.buffer.free_size());
    net::IoResult io = co_await conn.stream.read_some(into, limit, keep);
    if (!io.ok() && co_await was_cancelled()) co_return fail(cancelled_error());
    switch (io.status) {
        case net::IoStatus::Ok:
            conn.buffer.commit(io.bytes);
            conn.answer_bytes += io.bytes;
            co_return true;
        case net::IoStatus::Closed: {
            std::string text = conn.host + " closed the connection";
            if (conn.bye_text) text += ": " + *conn.bye_text;
            co_return fail(mark_closed(conn, std::move(text)));
        }
        case net::IoStatus::Failed:
            co_return fail(mark_closed(conn, "read from " + conn.host + " failed: " + io.error));
        case net::IoStatus::TimedOut:
            break;
    }
    co_return false;
}

}  // namespace

awaitable<Result<std::optional<ImapLine>>> read_until_response(ImapConnection& conn, net::milliseconds limit) {
    while (true) {
        auto taken = read_response(conn.buffer);
        if (!taken) co_return fail(mark_closed(conn, taken.error().text()));
        if (*taken) {
            ImapLine line = std::move(**taken);
            if (auto r = line.get(); r && r->kind == ImapResponse::Kind::Status && r->status == Status::Bye) {
                conn.bye_text = r->text.text.value_or("");
            }
            co_return std::optional<ImapLine>(std::move(line));
        }
        // Each read gets `limit`, and none goes past the end of the answer's allowance.
        net::milliseconds each = limit;
        auto left = answer_left(conn);
        if (left && left->count() <= 0) co_return fail(answer_timed_out(conn));
        if (left && *left < each) each = *left;
        auto more = co_await read_more(conn, each, false);
        if (!more) co_return fail(std::move(more).error());
        if (!*more) {
            if (each < limit) co_return fail(answer_timed_out(conn));
            co_return std::optional<ImapLine>{};
        }
    }
}

awaitable<Result<ImapLine>> read_response_timed(ImapConnection& conn) {
    auto r = co_await read_until_response(conn, conn.limits.read);
    if (!r) co_return fail(std::move(r).error());
    if (!*r) {
        co_return fail(mark_closed(conn, conn.host + " did not answer within " + seconds_text(conn.limits.read) + "s"));
    }
    co_return std::move(**r);
}

awaitable<Result<bool>> await_bytes(ImapConnection& conn, net::milliseconds limit) {
    co_return co_await read_more(conn, limit, true);
}

awaitable<Result<std::optional<ImapLine>>> await_response(ImapConnection& conn, net::milliseconds limit) {
    const bool waiting = !conn.answer_since;
    if (conn.buffer.empty()) {
        auto spoke = co_await await_bytes(conn, limit);
        if (!spoke) co_return fail(std::move(spoke).error());
        if (!*spoke) co_return std::optional<ImapLine>{};
    }
    // Once the server has begun a response, it is held to an answer's limit.
    if (waiting) start_answer_clock(conn);
    auto line = co_await read_response_timed(conn);
    if (waiting) stop_answer_clock(conn);
    if (!line) co_return fail(std::move(line).error());
    co_return std::optional<ImapLine>(std::move(*line));
}

namespace {

// Untagged responses go to `each` when there is one, else into `kept`.
Result<void> keep(ImapConnection& conn, KeptResponses& kept, const ResponseSink* each, ImapLine&& line) {
    if (!each) return keep_response(conn, kept, std::move(line));
    (*each)(std::move(line));
    return ok();
}

awaitable<Result<CommandResult>> collect_into(ImapConnection& conn, std::string_view tag, KeptResponses kept,
                                              const ResponseSink* each) {
    std::string expected(tag);
    while (true) {
        auto line = co_await read_response_timed(conn);
        if (!line) co_return fail(std::move(line).error());
        const ImapResponse* r = line->get();
        if (r && r->kind == ImapResponse::Kind::Tagged) {
            if (r->tag == expected) {
                finish_pending(conn);
                CommandResult out{std::move(kept.lines), completion_from_response(*r)};
                co_return out;
            }
            if (conn_log()->should_log(spdlog::level::warn)) {
                conn_log()->warn("ignoring completion for unknown tag {} host={}", r->tag, conn.host);
            }
            continue;
        }
        if (auto k = keep(conn, kept, each, std::move(*line)); !k) co_return fail(std::move(k).error());
    }
}

awaitable<Result<std::optional<Completion>>> continuation_into(ImapConnection& conn, std::string_view tag,
                                                               KeptResponses& kept, const ResponseSink* each) {
    while (true) {
        auto line = co_await read_response_timed(conn);
        if (!line) co_return fail(std::move(line).error());
        if (is_continuation(*line)) co_return std::optional<Completion>{};
        if (is_tagged(*line, tag)) {
            finish_pending(conn);
            co_return std::optional<Completion>(completion_from_response(*line->get()));
        }
        if (auto k = keep(conn, kept, each, std::move(*line)); !k) co_return fail(std::move(k).error());
    }
}

awaitable<Result<CommandResult>> run_into(ImapConnection& conn, const ImapCommand& cmd, const ResponseSink* each) {
    if (cmd.refusal) co_return fail(bad_argument_error(*cmd.refusal));
    auto tag = begin_command(conn);
    if (!tag) co_return fail(std::move(tag).error());
    if (conn_log()->should_log(spdlog::level::debug)) {
        conn_log()->debug("imap > {} {} host={}", *tag, cmd.name, conn.host);
    }
    KeptResponses gathered;
    auto chunks = command_wire(*tag, cmd, conn.literal_plus);
    for (const auto& chunk : chunks) {
        auto w = co_await write_with_deadline(conn, chunk.view());
        if (!w) co_return fail(std::move(w).error());
        if (!chunk.awaits_continuation) continue;
        auto refused = co_await continuation_into(conn, *tag, gathered, each);
        if (!refused) co_return fail(std::move(refused).error());
        if (*refused) {
            // The server refused the literal: the command ends here.
            CommandResult out{std::move(gathered.lines), std::move(**refused)};
            co_return out;
        }
    }
    co_return co_await collect_into(conn, *tag, std::move(gathered), each);
}

}  // namespace

awaitable<Result<CommandResult>> collect_until_tagged(ImapConnection& conn, std::string_view tag,
                                                      std::vector<ImapLine> so_far) {
    KeptResponses kept;
    for (auto& line : so_far)
        if (auto k = keep_response(conn, kept, std::move(line)); !k) co_return fail(std::move(k).error());
    co_return co_await collect_into(conn, tag, std::move(kept), nullptr);
}

awaitable<Result<std::optional<Completion>>> await_continuation(ImapConnection& conn, std::string_view tag,
                                                                KeptResponses& kept) {
    co_return co_await continuation_into(conn, tag, kept, nullptr);
}

awaitable<Result<CommandResult>> run_command(ImapConnection& conn, const ImapCommand& cmd) {
    co_return co_await run_into(conn, cmd, nullptr);
}

awaitable<Result<CommandResult>> run_command(ImapConnection& conn, const ImapCommand& cmd, const ResponseSink& each) {
    co_return co_await run_into(conn, cmd, &each);
}

awaitable<Result<CommandResult>> collect_each_until_tagged(ImapConnection& conn, std::string_view tag,
                                                          const ResponseSink& each) {
    co_return co_await collect_into(conn, tag, KeptResponses{}, &each);
}

awaitable<Result<std::string>> send_pipelined(ImapConnection& conn, const ImapCommand& cmd) {
    if (cmd.refusal) co_return fail(bad_argument_error(*cmd.refusal));
    if (conn.closed_reason) {
        co_return fail(network_error("connection to " + conn.host + " is closed (" + *conn.closed_reason + "); reconnect"));
    }
    ++conn.tag_counter;
    // Pipelined commands share one answer, timed from the first of them.
    if (conn.pending++ == 0) start_answer_clock(conn);
    std::string tag = "P" + std::to_string(conn.tag_counter);
    if (conn_log()->should_log(spdlog::level::debug)) {
        conn_log()->debug("imap > {} {} (pipelined) host={}", tag, cmd.name, conn.host);
    }
    if (has_literal(cmd) && !conn.literal_plus) {
        co_return fail(mark_closed(conn, "pipelined command with a synchronizing literal"));
    }
    for (const auto& chunk : command_wire(tag, cmd, true)) {
        auto w = co_await write_with_deadline(conn, chunk.view());
        if (!w) co_return fail(std::move(w).error());
    }
    co_return tag;
}

awaitable<Result<void>> read_greeting(ImapConnection& conn, bool must_start_tls) {
    auto r = co_await read_until_response(conn, conn.limits.greeting);
    if (!r) co_return fail(std::move(r).error());
    // Silence is what a plain connection to a TLS port most often meets.
    if (!*r) co_return fail(network_error("no greeting from " + conn.host + " (does the port expect TLS?)"));
    const ImapLine& line = **r;
    const ImapResponse* g = line.get();
    if (g && g->kind == ImapResponse::Kind::Status && (g->status == Status::Ok || g->status == Status::PreAuth)) {
        if (g->status == Status::PreAuth && must_start_tls) {
            // RFC 3501 allows STARTTLS only before authentication; a PREAUTH
            // greeting here would leave the whole session unencrypted.
            co_return fail(tls_error(conn.host + " sent a PREAUTH greeting on a connection that must start TLS"));
        }
        if (g->text.code && g->text.code->kind == CodeKind::Capability) {
            set_capabilities(conn, capability_texts(g->text.code->texts));
        }
        co_return ok();
    }
    if (g && g->kind == ImapResponse::Kind::Status && g->status == Status::Bye) {
        co_return fail(network_error("server refused the connection: " + g->text.text.value_or("")));
    }
    co_return fail(protocol_error("unexpected greeting: " + describe_line(line)));
}

namespace {

// The first lines an answer keeps stay parsed, so that the rows of a page are
// not parsed a second time when the command reads them; past this many bytes
// a line keeps only its bytes, which bounds what a flood of short responses
// costs beside the limits of what a command may keep.
constexpr size_t kParsedKeptBytes = size_t{1} << 20;

}  // namespace

Result<void> keep_response(ImapConnection& conn, KeptResponses& kept, ImapLine&& line) {
    if (kept.bytes >= kParsedKeptBytes) line.compact();
    const size_t cost = line.kept_size();
    kept.bytes += cost;
    kept.largest = std::max(kept.largest, cost);
    if (kept.lines.size() >= kMaxKeptResponses || kept.bytes - kept.largest > kMaxKeptBytes) {
        // Nothing of it is needed any more, and the server is not to be read
        // further. What it held is given back, not left in this thread's arena.
        {
            heap::LargeRelease release;
            kept.lines = {};
        }
        return fail(mark_closed(conn, std::string(kOversizedResponse)));
    }
    kept.lines.push_back(std::move(line));
    return ok();
}

Completion completion_from_response(const ImapResponse& r) {
    Completion c;
    switch (r.status) {
        case Status::Ok:
        case Status::PreAuth: c.status = Status::Ok; break;
        case Status::No: c.status = Status::No; break;
        case Status::Bad:
        case Status::Bye: c.status = Status::Bad; break;
    }
    c.code = r.text.code;
    c.text = r.text.text.value_or("");
    return c;
}

std::string server_detail(std::string_view text) {
    std::string_view t = unicode::trim_white_space(text);
    if (t.starts_with("[")) {
        auto close = t.find(']');
        if (close != std::string_view::npos) t = unicode::trim_white_space(t.substr(close + 1));
    }
    if (t.empty()) return "no details";
    return std::string(t);
}

std::optional<std::string> response_code_name(const Completion& c) {
    if (c.code) {
        switch (c.code->kind) {
            case CodeKind::Alert: return "ALERT";
            case CodeKind::BadCharset: return "BADCHARSET";
            case CodeKind::Capability: return "CAPABILITY";
            case CodeKind::Parse: return "PARSE";
            case CodeKind::PermanentFlags: return "PERMANENTFLAGS";
            case CodeKind::ReadOnly: return "READ-ONLY";
            case CodeKind::ReadWrite: return "READ-WRITE";
            case CodeKind::TryCreate: return "TRYCREATE";
            case CodeKind::UidNext: return "UIDNEXT";
            case CodeKind::UidValidity: return "UIDVALIDITY";
            case CodeKind::Unseen: return "UNSEEN";
            case CodeKind::AppendUid: return "APPENDUID";
            case CodeKind::CopyUid: return "COPYUID";
            case CodeKind::UidNotSticky: return "UIDNOTSTICKY";
            case CodeKind::Other: return "OTHER";
        }
    }
    std::string_view t = unicode::trim_white_space_start(c.text);
    if (!t.starts_with("[")) return std::nullopt;
    t.remove_prefix(1);
    auto end = t.find_first_of("] ");
    if (end == std::string_view::npos) return std::nullopt;
    return ascii::upper(t.substr(0, end));
}

Result<CommandResult> command_failed_error(Result<CommandResult> result, std::string_view name) {
    if (!result) return result;
    if (result->completion.status == Status::Ok) return result;
    return fail(protocol_error(std::string(name) + " failed: " + server_detail(result->completion.text)));
}

std::vector<std::string> capability_texts(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& n : names) out.push_back(ascii::upper(n));
    return out;
}

void set_capabilities(ImapConnection& conn, std::vector<std::string> texts) {
    conn.capabilities = std::move(texts);
    conn.literal_plus = conn.has_capability("LITERAL+");
}

}  // namespace pevo_core::imap
