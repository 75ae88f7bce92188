#include "core/imap/fetch_ops.h"

#include "core/decode.h"
#include "core/imap/bodystructure.h"
#include "core/imap/detail.h"
#include "core/imap/flags.h"
#include "core/imap/response_sink.h"
#include "core/imap/select_ops.h"
#include "core/imap/uidset.h"

#include <algorithm>
#include <optional>

namespace pevo_core::imap {

using boost::asio::awaitable;

namespace {

constexpr uint32_t kMaxSize = 4'294'967'295u;

uint32_t capped(size_t n) { return n > kMaxSize ? kMaxSize : static_cast<uint32_t>(n); }

std::string not_in_folder(uint32_t uid, const std::string& folder) {
    return "message " + std::to_string(uid) + " not found in \"" + folder + "\"";
}

awaitable<Result<FetchMap>> fetch_map(ImapSession& session, std::string text, bool* announced = nullptr) {
    auto r = command_failed_error(co_await run_command(session.conn, command_from_text(std::move(text))), "FETCH");
    if (!r) co_return fail(std::move(r).error());
    if (announced)
        for (const auto& line : r->responses)
            if (const auto* resp = line.get(); resp && resp->kind == ImapResponse::Kind::Exists) *announced = true;
    FetchMap map;
    collect_fetch_by_uid(std::move(r->responses), map);
    co_return map;
}

// A UID FETCH in the selected folder for one UID. A message delivered after
// the SELECT may be unknown to the session until the server has announced it
// (RFC 3501 section 7.3.1): the FETCH then answers nothing but that EXISTS.
// So a UID at or past the selection's UIDNEXT that the answer leaves out is
// asked for once more, once the server has told of the new messages: by the
// EXISTS that came with the answer, or else by a NOOP.
awaitable<Result<FetchMap>> fetch_uid(ImapSession& session, uint32_t uid, const std::string& text) {
    bool announced = false;
    auto map = co_await fetch_map(session, text, &announced);
    if (!map || map->count(uid) || !session.selected || session.selected->uid_next == 0 ||
        uid < session.selected->uid_next)
        co_return map;
    if (!announced) {
        auto noop = co_await run_command(session.conn, command_new("NOOP"));
        if (!noop) co_return fail(std::move(noop).error());
    }
    co_return co_await fetch_map(session, text);
}

}  // namespace

bool is_valid_part_id(std::string_view id) {
    if (id.empty()) return false;
    size_t digits = 0;
    for (char c : id) {
        if (c == '.') {
            if (digits == 0) return false;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    return digits > 0;
}

namespace {

// The whole message with what is known of it, on the selected folder.
std::string raw_fetch_command(uint32_t uid) {
    return "UID FETCH " + std::to_string(uid) + " (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])";
}

}  // namespace

awaitable<Result<FetchedMessage>> fetch_raw_with_flags(ImapSession& session, const std::string& folder, uint32_t uid) {
    if (auto s = co_await select_folder(session, folder, false); !s) co_return fail(std::move(s).error());
    auto map = co_await fetch_uid(session, uid, raw_fetch_command(uid));
    if (!map) co_return fail(std::move(map).error());
    auto it = map->find(uid);
    if (it == map->end()) co_return fail(not_found_error(not_in_folder(uid, folder)));
    co_return std::move(it->second);
}

awaitable<Result<MessageDetail>> fetch_message_detail(ImapSession& session, const std::string& folder, uint32_t uid) {
    auto m = co_await fetch_raw_with_flags(session, folder, uid);
    if (!m) co_return fail(std::move(m).error());
    std::string* raw = m->section("");
    if (!raw || raw->empty()) co_return fail(protocol_error("the server returned no message body"));
    uint32_t size = m->size ? *m->size : capped(raw->size());
    // The fetched record ends here: its bytes move into the parsed message.
    std::string bytes = std::move(*raw);
    co_return detail::build_message_detail(folder, uid, std::move(bytes), parse_flags(m->flags), m->internal_date, size);
}

// A UID the server answers nothing for is, like an empty answer, a message
// without a body here: the callers save or restore bytes, not records.
awaitable<Result<std::string>> fetch_raw_message(ImapSession& session, const std::string& folder, uint32_t uid) {
    if (auto s = co_await select_folder(session, folder, false); !s) co_return fail(std::move(s).error());
    auto map = co_await fetch_uid(session, uid, raw_fetch_command(uid));
    if (!map) co_return fail(std::move(map).error());
    auto it = map->find(uid);
    std::string* raw = it == map->end() ? nullptr : it->second.section("");
    if (!raw || raw->empty()) co_return fail(protocol_error("the server returned no message body"));
    co_return std::move(*raw);
}

awaitable<Result<FetchedPart>> fetch_part(ImapSession& session, const std::string& folder, uint32_t uid,
                                          const std::string& part_id) {
    if (!is_valid_part_id(part_id)) co_return fail(not_found_error("invalid part id \"" + part_id + "\""));
    if (auto s = co_await select_folder(session, folder, false); !s) co_return fail(std::move(s).error());
    auto map = co_await fetch_uid(session, uid, "UID FETCH " + std::to_string(uid) + " (UID BODYSTRUCTURE BODY.PEEK[" +
                                                    part_id + "])");
    if (!map) co_return fail(std::move(map).error());
    if (auto it = map->find(uid); it != map->end() && it->second.body_structure) {
        const BodyNode* node = resolve_part_id(*it->second.body_structure, part_id);
        const std::string* section = it->second.section(part_id);
        if (node && section) {
            PartInfo info = describe_part(*node);
            FetchedPart out;
            out.bytes = decode::decode_quoted_printable(*section, info.encoding);
            std::string name = info.filename ? decode::safe_file_name(*info.filename) : std::string();
            out.attachment.id = part_id;
            out.attachment.filename = name.empty() ? detail::default_attachment_name(info.mime_type) : name;
            out.attachment.mime_type = info.mime_type;
            out.attachment.size = capped(out.bytes.size());
            out.attachment.inline_ = info.inline_;
            out.attachment.content_id = info.content_id;
            co_return out;
        }
    }
    auto whole = co_await fetch_map(session, "UID FETCH " + std::to_string(uid) + " (UID BODY.PEEK[])");
    if (!whole) co_return fail(std::move(whole).error());
    auto it = whole->find(uid);
    if (it == whole->end()) co_return fail(not_found_error(not_in_folder(uid, folder)));
    const std::string* raw = it->second.section("");
    if (!raw) co_return fail(protocol_error("the server returned no message body"));
    auto part = detail::part_from_raw_message(*raw, part_id);
    if (!part) co_return fail(std::move(part).error());
    co_return FetchedPart{std::move(part->first), std::move(part->second)};
}

awaitable<Result<FetchMap>> fetch_whole_messages(ImapSession& session, std::vector<uint32_t> uids) {
    FetchMap map;
    for (const auto& set : uid_set_text(std::move(uids))) {
        auto cmd = command_from_text("UID FETCH " + set + " (UID INTERNALDATE BODY.PEEK[])");
        auto result = command_failed_error(co_await run_command(session.conn, cmd), "FETCH");
        if (!result) co_return fail(std::move(result).error());
        collect_fetch_by_uid(std::move(result->responses), map);
    }
    co_return map;
}

awaitable<Result<SizeList>> fetch_sizes(ImapSession& session, const std::vector<uint32_t>& uids) {
    SizeList sizes;
    sizes.reserve(uids.size());
    for (uint32_t uid : uids) sizes.emplace_back(uid, 0);
    const ResponseSink fold = [&sizes](ImapLine&& line) {
        const ImapResponse* r = line.get();
        if (!r || r->kind != ImapResponse::Kind::Fetch) return;
        std::optional<uint32_t> uid, size;
        for (const auto& a : r->attrs) {
            if (a.kind == FetchAttr::Kind::Uid) uid = static_cast<uint32_t>(a.number);
            if (a.kind == FetchAttr::Kind::Rfc822Size) size = static_cast<uint32_t>(a.number);
        }
        if (!uid || !size) return;
        auto at = std::lower_bound(sizes.begin(), sizes.end(), *uid,
                                   [](const auto& entry, uint32_t u) { return entry.first < u; });
        if (at != sizes.end() && at->first == *uid) at->second = *size;
    };
    for (const auto& set : uid_set_text(uids)) {
        auto cmd = command_from_text("UID FETCH " + set + " (UID RFC822.SIZE)");
        auto result = command_failed_error(co_await run_command(session.conn, cmd, fold), "FETCH");
        if (!result) co_return fail(std::move(result).error());
    }
    co_return sizes;
}

}  // namespace pevo_core::imap
