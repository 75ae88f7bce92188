/*
 * Turns a list of UIDs into message list rows with text previews. fetch_summaries fetches
 * envelopes and structures, puts the partial body fetches on the wire, builds the rows while the
 * server works on them, and only then reads the answers and fills the previews in. The tags in
 * PendingPreviews tie the two halves together, and no other command runs on the session between
 * them. UIDs that came back without an envelope get a second fetch of the raw header. The text
 * helpers work on fragments that may stop at any byte.
 */
#include "core/imap/summary_ops.h"
#include "core/imap/logs.h"

#include "core/compose.h"
#include "core/decode.h"
#include "core/imap/bodystructure.h"
#include "core/imap/detail.h"
#include "core/mime/headers.h"
#include "core/imap/flags.h"
#include "core/imap/response_sink.h"
#include "core/imap/summary_rules.h"
#include "core/imap/uidset.h"
#include "core/log.h"
#include "core/unicode.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace pevo_core::imap {

using boost::asio::awaitable;

namespace {

// True where a tag name stops: at the end of the text, at > or /, or at white space, Unicode
// spaces included. It keeps head from matching the start of header, whose next character is e.
bool name_ends_at(std::string_view lower, size_t at) {
    if (at >= lower.size()) return true;
    char c = lower[at];
    if (c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return true;
    size_t pos = at;
    return unicode::is_white_space(unicode::next_scalar(lower, pos));
}

std::optional<std::string> text_from(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    return unicode::to_valid_utf8(*bytes);
}

}  // namespace

// One pass from one < to the next: the text before it is decoded and appended, then the markup is
// skipped. Names are matched in the lowered copy and text is taken from the original, so both must
// keep the same byte offsets. Markup left open ends the scan with the text gathered so far.
std::string preview_html_to_text(std::string_view html) {
    std::string lower = ascii::lower(html);
    std::string out;
    size_t pos = 0;
    static const std::string_view kSkipped[] = {"style", "script", "head", "title", "xml"};
    static const std::set<std::string_view> kBlocks = {
        "p",  "br", "tr", "td", "th", "li", "ul",    "ol",     "h1",     "h2",     "h3",      "h4",
        "h5", "h6", "hr", "div", "table", "header", "footer", "center", "section", "article", "blockquote"};
    while (pos < html.size()) {
        size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos) {
            decode::decode_html_entities(out, html.substr(pos));
            break;
        }
        decode::decode_html_entities(out, html.substr(pos, lt - pos));
        if (lower.compare(lt, 4, "<!--") == 0) {
            auto end = lower.find("-->", lt + 4);
            if (end == std::string::npos) break;
            pos = end + 3;
            continue;
        }
        bool skipped = false, dropped_rest = false;
        for (auto name : kSkipped) {
            if (lower.compare(lt + 1, name.size(), name) != 0 || !name_ends_at(lower, lt + 1 + name.size())) continue;
            skipped = true;
            // Without a closing tag, as when the byte limit falls inside a long style block, the
            // rest is dropped so that no CSS shows up in the preview.
            auto close = lower.find("</" + std::string(name), lt + 1);
            auto gt = close == std::string::npos ? std::string::npos : lower.find('>', close);
            if (gt == std::string::npos) dropped_rest = true;
            else pos = gt + 1;
            break;
        }
        if (dropped_rest) break;
        if (skipped) continue;
        auto gt = html.find('>', lt);
        if (gt == std::string_view::npos) break;
        // Leading slashes are passed over, so p and its closing tag both give a space, and a name
        // also ends at a slash, so br/ counts as br. Without the space, words of adjacent cells
        // would run together.
        size_t n = lt + 1;
        while (n < gt && lower[n] == '/') ++n;
        size_t e = n;
        while (e < gt && lower[e] != '/' && !name_ends_at(lower, e)) ++e;
        if (kBlocks.count(std::string_view(lower).substr(n, e - n))) out += ' ';
        pos = gt + 1;
    }
    return out;
}

// For UTF-8, ASCII or no charset at all the decoder tells UTF-8 from
// windows-1252 by validity, so a UTF-8 character cut by the byte limit would
// turn the whole preview into windows-1252. The incomplete sequence at the
// end is dropped first: always for declared UTF-8, otherwise only when the
// bytes before it are UTF-8 with non-ASCII text in them (text that shows no
// sign of UTF-8 is left to the decoder's choice).
void drop_cut_utf8_tail(std::string& bytes, bool declared_utf8) {
    if (unicode::is_valid_utf8(bytes)) return;
    // Looks back at most three bytes for the lead byte of the last sequence. With the euro sign E2
    // 82 AC cut after 82, the first step meets a continuation byte and the second finds E2, which
    // needs 3 bytes but has 2, so both go if the text before them qualifies.
    for (size_t cut = 1; cut <= 3 && cut < bytes.size(); ++cut) {
        unsigned char lead = static_cast<unsigned char>(bytes[bytes.size() - cut]);
        if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        std::string_view before = std::string_view(bytes).substr(0, bytes.size() - cut);
        bool non_ascii = std::any_of(before.begin(), before.end(), [](char c) { return (c & 0x80) != 0; });
        // When the last sequence is complete, the text is invalid for another reason and stays
        // whole. Undeclared text such as caf followed by C3 also stays, because the bytes before
        // C3 are all ASCII.
        if (need > cut && (declared_utf8 || non_ascii) && unicode::is_valid_utf8(before))
            bytes.resize(bytes.size() - cut);
        return;
    }
}

namespace {

// Matches only at the start of a line and by prefix, so the closing delimiter counts too. The
// second substr is reached only after two dashes were found, which keeps line + 2 within the text.
bool has_delimiter_line(std::string_view bytes, std::string_view boundary) {
    for (size_t line = 0; line < bytes.size();) {
        if (bytes.substr(line, 2) == "--" && bytes.substr(line + 2, boundary.size()) == boundary) return true;
        size_t lf = bytes.find('\n', line);
        if (lf == std::string_view::npos) break;
        line = lf + 1;
    }
    return false;
}

}  // namespace

// The order of steps matters: the delimiter check needs the raw bytes, the cut tail must go before
// the decoder picks a charset, and markup is read only once the text is decoded. A fragment with a
// line that starts with the part's boundary delimiter gives an empty preview.
std::string preview_text(std::string_view bytes, const TextPartRef& part) {
    if (part.boundary && has_delimiter_line(bytes, *part.boundary)) return {};
    std::string decoded = decode::decode_quoted_printable(bytes, part.encoding);
    std::string label = part.charset ? ascii::lower(unicode::trim_white_space(decode::trim_quotes(*part.charset)))
                                     : std::string();
    if (label == "utf-8" || label == "utf8") drop_cut_utf8_tail(decoded, true);
    else if (label.empty() || label == "us-ascii" || label == "ascii" || label == "x-unknown" || label == "unknown-8bit")
        drop_cut_utf8_tail(decoded, false);
    std::string text = decode::decode_charset(decoded, part.charset ? std::optional<std::string_view>(*part.charset)
                                                                    : std::nullopt);
    // The byte limit may have cut the last character in two.
    while (text.size() >= 3 && text.compare(text.size() - 3, 3, "\xEF\xBF\xBD") == 0) text.resize(text.size() - 3);
    if (part.is_html) text = preview_html_to_text(text);
    return decode::strip_invisible_chars(text);
}

MessageSummary summary_from_record(const std::string& folder, uint32_t uid, const FetchedMessage& r,
                                   std::string preview) {
    MessageSummary s;
    s.folder = folder;
    s.uid = uid;
    std::optional<std::string> charset;
    if (r.body_structure) charset = message_charset(*r.body_structure);
    const Envelope empty_env;
    const Envelope& env = r.envelope ? *r.envelope : empty_env;
    if (auto id = text_from(env.message_id)) s.message_id = decode::bare_message_id(*id);
    if (env.subject) s.subject = decode_header_text(*env.subject, charset);
    auto from = envelope_addresses(env.from, charset);
    if (!from.empty()) s.from = from.front();
    s.to = envelope_addresses(env.to, charset);
    s.cc = envelope_addresses(env.cc, charset);

    // The full reader builds a time zone object per call; the common form is
    // read directly, to the same instant.
    std::optional<std::chrono::sys_seconds> date;
    if (env.date) {
        date = decode::parse_common_date(*env.date);
        if (!date) date = mime::parse_message_date(unicode::to_valid_utf8(*env.date));
    }
    // The server's arrival time is used when the envelope has no date or one that neither reader
    // accepts, and the current time when that fails too, so the row gets a date on every path.
    if (!date && r.internal_date) {
        if (auto id = decode::parse_date_text(*r.internal_date)) date = id->utc;
    }
    if (!date) date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    s.date = compose::to_rfc3339(*date);
    s.preview = std::move(preview);
    s.flags = parse_flags(r.flags);
    s.size = r.size.value_or(0);

    HeaderPairs headers;
    if (const auto* h = r.section("HEADER")) headers = decode::parse_header_lines(*h);
    s.is_bulk = is_bulk_message(headers, s.from);
    if (auto v = first_header(headers, compose::kSendAtHeader)) {
        if (auto t = compose::parse_rfc3339(unicode::trim_white_space(*v))) s.send_at = compose::to_rfc3339(*t);
    }
    s.importance = importance_from_headers(headers);
    // Only a bracketed id counts here; a field of bare words falls back to
    // the envelope's in-reply-to.
    if (auto v = first_header(headers, "In-Reply-To"); v && v->find('<') != std::string::npos) {
        auto ids = decode::parse_message_id_list(*v);
        if (!ids.empty()) s.in_reply_to = ids.front();
    }
    if (!s.in_reply_to) {
        if (auto v = text_from(env.in_reply_to)) {
            auto ids = decode::parse_message_id_list(*v);
            if (!ids.empty()) s.in_reply_to = ids.front();
        }
    }
    if (auto v = first_header(headers, "References")) s.references = decode::parse_message_id_list(*v);
    // Without a structure the attachment and S/MIME fields keep their defaults. S/MIME is judged
    // from the top node alone, so a signed message nested in another does not mark the row.
    if (r.body_structure) {
        const auto& top = *r.body_structure;
        s.has_attachments = has_attachment_part(top, false, true);
        std::optional<BodyParams> disp;
        if (top.disposition) disp = top.disposition->params;
        s.smime = smime_kind(mime_type_of_node(top), top.params, disp);
    }
    return s;
}

namespace {

// Preview fetches on the wire whose answers are still to be read.
struct PendingPreviews {
    std::map<uint32_t, TextPartRef> parts;
    std::vector<std::string> tags;
};

// Messages whose preview part has the same section and byte limit share a group. Plain parts in
// section 1 of UIDs 5 and 9 are asked for together, 2048 bytes from offset 0, while an HTML part
// in section 1 of UID 7 goes in another group with 8192. BODY.PEEK leaves \Seen unset. Records
// with no structure or no preview part are left out.
awaitable<Result<PendingPreviews>> send_preview_fetches(ImapSession& session, const FetchMap& records) {
    PendingPreviews pending;
    std::map<std::pair<std::string, uint32_t>, std::vector<uint32_t>> groups;
    for (const auto& [uid, r] : records) {
        if (!r.body_structure) continue;
        auto p = preview_part(*r.body_structure);
        if (!p) continue;
        uint32_t bytes = p->is_html ? kHtmlPreviewBytes : kPlainPreviewBytes;
        groups[{p->section, bytes}].push_back(uid);
        pending.parts.emplace(uid, std::move(*p));
    }
    for (const auto& [key, uids] : groups) {
        for (const auto& set : uid_set_text(uids)) {
            auto cmd = command_from_text("UID FETCH " + set + " (UID BODY.PEEK[" + key.first + "]<0." +
                                         std::to_string(key.second) + ">)");
            auto tag = co_await send_pipelined(session.conn, cmd);
            if (!tag) co_return fail(std::move(tag).error());
            pending.tags.push_back(std::move(*tag));
        }
    }
    co_return pending;
}

// Each preview is made as soon as its response is read, while the server
// still sends the ones after it. A UID keeps the first response that carried
// its part; nothing else of the answer is held.
awaitable<Result<std::map<uint32_t, std::string>>> collect_previews(ImapSession& session,
                                                                     const PendingPreviews& pending) {
    std::map<uint32_t, std::string> previews;
    // An answer is dropped when it gives no UID, a UID already done or one not asked for. A
    // flags-only FETCH the server sends unasked carries no section, so it does not use up the
    // UID's turn.
    const ResponseSink each = [&](ImapLine&& line) {
        FetchMap one;
        auto uid = collect_fetch_line(line, one);
        if (!uid || previews.count(*uid)) return;
        auto part = pending.parts.find(*uid);
        if (part == pending.parts.end()) return;
        if (const std::string* bytes = one.begin()->second.section(part->second.section))
            previews.emplace(*uid, preview_text(*bytes, part->second));
    };
    for (const auto& tag : pending.tags) {
        auto r = co_await collect_each_until_tagged(session.conn, tag, each);
        if (!r) co_return fail(std::move(r).error());
        // A refused command costs only previews, and the remaining tags still have to be read; a
        // failed read ends the whole collection.
        if (r->completion.status != Status::Ok)
            client_log()->debug("preview fetch failed: {}", server_detail(r->completion.text));
    }
    co_return previews;
}

}  // namespace

awaitable<Result<std::map<uint32_t, std::string>>> fetch_previews(ImapSession& session, const FetchMap& records) {
    auto pending = co_await send_preview_fetches(session, records);
    if (!pending) co_return fail(std::move(pending).error());
    co_return co_await collect_previews(session, *pending);
}

// A connection error at any step, or a refused summary fetch, fails the whole list; refused
// preview or header fetches only leave gaps.
awaitable<Result<std::vector<MessageSummary>>> fetch_summaries(ImapSession& session, const std::string& folder,
                                                              const std::vector<uint32_t>& uids) {
    std::vector<MessageSummary> out;
    if (uids.empty()) co_return out;
    FetchMap all;
    for (const auto& set : uid_set_text(uids)) {
        auto cmd = command_from_text("UID FETCH " + set + " (" + std::string(kSummaryItems) + ")");
        auto r = command_failed_error(co_await run_command(session.conn, cmd), "FETCH");
        if (!r) co_return fail(std::move(r).error());
        collect_fetch_by_uid(std::move(r->responses), all);
    }
    // The server may also send FETCH data for other UIDs, such as flag changes, and these must not
    // become rows. Records without an envelope go as well, which later puts their UIDs in missing.
    std::set<uint32_t> wanted(uids.begin(), uids.end());
    std::erase_if(all, [&](const auto& e) { return !wanted.count(e.first) || !e.second.envelope; });
    auto pending = co_await send_preview_fetches(session, all);
    if (!pending) co_return fail(std::move(pending).error());
    // The rows are built, and the records let go, while the server reads
    // the bodies the previews come from.
    out.reserve(uids.size());
    // Newest first, the order of the answer.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        out.push_back(summary_from_record(folder, it->first, it->second, std::string()));
    // Must be worked out before all is cleared. With uids 7, 5, 7, 3 and an envelope only for 7,
    // missing becomes 5, 3; seen keeps a repeated UID from being listed twice.
    std::vector<uint32_t> missing;
    std::set<uint32_t> seen;
    for (auto u : uids)
        if (!all.count(u) && seen.insert(u).second) missing.push_back(u);
    all.clear();

    // The preview answers are read to the last tag before the header fetch below goes out on the
    // same connection.
    auto previews = co_await collect_previews(session, *pending);
    if (!previews) co_return fail(std::move(previews).error());
    for (auto& s : out)
        if (auto p = previews->find(s.uid); p != previews->end()) s.preview = std::move(p->second);

    if (!missing.empty()) {
        FetchMap headers;
        for (const auto& set : uid_set_text(missing)) {
            auto cmd = command_from_text("UID FETCH " + set + " (" + std::string(kHeaderOnlyItems) + ")");
            auto r = co_await run_command(session.conn, cmd);
            if (!r) co_return fail(std::move(r).error());
            // A refused set is skipped: its messages get no row, but the other rows are kept.
            if (r->completion.status != Status::Ok) continue;
            collect_fetch_by_uid(std::move(r->responses), headers);
        }
        std::set<uint32_t> missing_set(missing.begin(), missing.end());
        for (const auto& [uid, r] : headers) {
            if (!missing_set.count(uid)) continue;
            const std::string* h = r.section("HEADER");
            if (!h) continue;
            auto d = detail::build_message_detail(folder, uid, *h, parse_flags(r.flags), r.internal_date,
                                                  r.size.value_or(0));
            if (!d) continue;
            // Copies just the summary part of the detail. With no BODYSTRUCTURE the attachment
            // mark is a guess from the header: it is set only for a Content-Type of
            // multipart/mixed.
            MessageSummary s = static_cast<MessageSummary&>(*d);
            s.has_attachments = false;
            for (const auto& [n, v] : decode::parse_header_lines(*h))
                if (ascii::iequals(n, "Content-Type") && ascii_istarts_with(unicode::trim_white_space(v), "multipart/mixed"))
                    s.has_attachments = true;
            out.push_back(std::move(s));
        }
        // The header-only rows were added at the end, so the descending UID order has to be
        // restored.
        std::sort(out.begin(), out.end(),
                  [](const MessageSummary& a, const MessageSummary& b) { return a.uid > b.uid; });
    }
    co_return out;
}

}  // namespace pevo_core::imap
