#include "core/imap/select_ops.h"
#include "core/imap/logs.h"

#include "core/imap/flags.h"
#include "core/imap/summary_ops.h"
#include "core/imap/uidset.h"
#include "core/log.h"
#include "core/utf7.h"

#include <algorithm>

namespace pevo_core::imap {

using boost::asio::awaitable;

bool folder_accepts_keywords(const std::vector<std::string>& permanent_flags) {
    return permanent_flags.empty() ||
           std::find(permanent_flags.begin(), permanent_flags.end(), "\\*") != permanent_flags.end();
}

void KeywordFolders::learn(const std::string& folder, bool accepts) {
    std::lock_guard hold(lock_);
    folders_[folder] = accepts;
    if (ascii::iequals(folder, "INBOX")) inbox_ = accepts ? InboxKeywords::Yes : InboxKeywords::No;
}

std::optional<bool> KeywordFolders::accepts(const std::string& folder) const {
    std::lock_guard hold(lock_);
    auto it = folders_.find(folder);
    if (it == folders_.end()) return std::nullopt;
    return it->second;
}

InboxKeywords KeywordFolders::inbox() const {
    std::lock_guard hold(lock_);
    return inbox_;
}

namespace {

// What a SELECT's answer tells of the folder, kept in the session.
Result<void> take_selection(ImapSession& session, const std::string& folder, const CommandResult& r) {
    const auto& c = r.completion;
    if (c.status == Status::No)
        return fail(not_found_error("folder \"" + folder + "\" cannot be opened: " + server_detail(c.text)));
    if (c.status != Status::Ok) return fail(protocol_error("SELECT \"" + folder + "\" failed: " + server_detail(c.text)));
    std::vector<std::string> permanent;
    uint32_t uid_next = 0;
    for (const auto& line : r.responses) {
        const auto* resp = line.get();
        if (!resp || resp->kind != ImapResponse::Kind::Status || resp->status != Status::Ok) continue;
        if (resp->text.code && resp->text.code->kind == CodeKind::PermanentFlags) permanent = resp->text.code->texts;
        if (resp->text.code && resp->text.code->kind == CodeKind::UidNext) uid_next = resp->text.code->number;
    }
    session.keyword_folders->learn(folder, folder_accepts_keywords(permanent));
    session.selected = SelectedFolder{folder, std::move(permanent), uid_next};
    return ok();
}

}  // namespace

awaitable<Result<void>> select_folder(ImapSession& session, const std::string& folder, bool refresh) {
    if (session.selected && session.selected->name == folder) {
        if (!refresh) co_return ok();
        auto cmd = command_new("NOOP");
        auto r = co_await run_command(session.conn, cmd);
        if (!r) co_return fail(std::move(r).error());
        co_return ok();
    }
    session.selected.reset();
    auto cmd = command_new("SELECT ");
    utf7::encode_mailbox_name(cmd, folder);
    auto r = co_await run_command(session.conn, cmd);
    if (!r) co_return fail(std::move(r).error());
    co_return take_selection(session, folder, *r);
}

awaitable<Result<CommandResult>> select_and_run(ImapSession& session, const std::string& folder,
                                                const ImapCommand& next) {
    if (session.selected && session.selected->name == folder) co_return co_await run_command(session.conn, next);
    session.selected.reset();
    auto cmd = command_new("SELECT ");
    utf7::encode_mailbox_name(cmd, folder);
    auto select_tag = co_await send_pipelined(session.conn, cmd);
    if (!select_tag) co_return fail(std::move(select_tag).error());
    auto next_tag = co_await send_pipelined(session.conn, next);
    if (!next_tag) co_return fail(std::move(next_tag).error());
    auto selected = co_await collect_until_tagged(session.conn, *select_tag);
    if (!selected) co_return fail(std::move(selected).error());
    auto result = co_await collect_until_tagged(session.conn, *next_tag);
    if (!result) co_return fail(std::move(result).error());
    // A failed SELECT leaves no folder selected (RFC 3501 section 6.3.1), so
    // the command sent behind it touched nothing.
    if (auto taken = take_selection(session, folder, *selected); !taken) co_return fail(std::move(taken).error());
    co_return std::move(*result);
}

awaitable<Result<std::vector<UidRange>>> uid_search_ranges(ImapSession& session, const std::string& criteria) {
    auto cmd = command_new_named(session.conn.has_capability("ESEARCH") ? "UID SEARCH RETURN (ALL)" : "UID SEARCH");
    push_raw_text(cmd, " " + criteria);
    auto r = command_failed_error(co_await run_command(session.conn, cmd), "SEARCH");
    if (!r) co_return fail(std::move(r).error());
    co_return parse_search_ranges(r->responses);
}

awaitable<Result<std::vector<uint32_t>>> uid_search(ImapSession& session, const std::string& criteria) {
    auto found = co_await uid_search_ranges(session, criteria);
    if (!found) co_return fail(std::move(found).error());
    std::vector<uint32_t> out;
    for (const auto& r : *found)
        for (uint64_t u = r.first; u <= r.last; ++u) out.push_back(static_cast<uint32_t>(u));
    co_return out;
}

awaitable<Result<std::vector<uint32_t>>> undeleted_uids(ImapSession& session) {
    const std::string criteria = "UNDELETED";
    co_return co_await uid_search(session, criteria);
}

awaitable<Result<std::vector<uint32_t>>> undeleted_among(ImapSession& session, const std::vector<uint32_t>& uids) {
    std::vector<uint32_t> out;
    for (const auto& set : uid_set_text(uids)) {
        const std::string criteria = "UID " + set + " UNDELETED";
        auto found = co_await uid_search(session, criteria);
        if (!found) co_return fail(std::move(found).error());
        out.insert(out.end(), found->begin(), found->end());
    }
    co_return out;
}

awaitable<Result<std::vector<uint32_t>>> undeleted_from(ImapSession& session, uint32_t first) {
    const std::string criteria = "UID " + std::to_string(first) + ":* UNDELETED";
    co_return co_await uid_search(session, criteria);
}

awaitable<Result<std::vector<uint32_t>>> search_message_id_field(ImapSession& session, std::string_view message_id) {
    if (message_id.find_first_of("\"\\\r\n") != std::string_view::npos) co_return std::vector<uint32_t>{};
    const std::string criteria = "HEADER Message-ID \"" + std::string(message_id) + "\"";
    co_return co_await uid_search(session, criteria);
}

awaitable<Result<std::vector<uint32_t>>> find_by_message_id(ImapSession& session, const std::string& folder,
                                                            std::string_view message_id) {
    if (auto s = co_await select_folder(session, folder, true); !s) co_return fail(std::move(s).error());
    auto cmd = command_new_named(session.conn.has_capability("ESEARCH") ? "UID SEARCH RETURN (ALL)" : "UID SEARCH");
    push_raw_text(cmd, " HEADER Message-ID ");
    push_string_arg(cmd, "<" + std::string(message_id) + ">");
    auto r = command_failed_error(co_await run_command(session.conn, cmd), "SEARCH");
    if (!r) co_return fail(std::move(r).error());
    co_return parse_search_uids(r->responses);
}

awaitable<Result<std::vector<MessageSummary>>> list_message_page(ImapSession& session, const MessagePage& page) {
    if (auto s = co_await select_folder(session, page.folder, true); !s) co_return fail(std::move(s).error());
    if (page.before_uid && *page.before_uid < 2) co_return std::vector<MessageSummary>{};
    std::string criteria =
        page.before_uid ? "UID 1:" + std::to_string(*page.before_uid - 1) + " UNDELETED" : std::string("UNDELETED");
    if (page.limit == 0) co_return std::vector<MessageSummary>{};
    auto found = co_await uid_search_ranges(session, criteria);
    if (!found) co_return fail(std::move(found).error());
    // The page straight from the ranges: a folder of a million messages
    // answers "1:1000000", and only the fifty newest are wanted.
    auto uids = newest_uids(std::move(*found), page.before_uid, page.limit);
    co_return co_await fetch_summaries(session, page.folder, uids);
}

std::vector<std::string> searchable_folders(const std::vector<Folder>& folders) {
    std::vector<std::string> out;
    for (const auto& f : folders) {
        if (out.size() >= kMaxSearchableFolders) break;
        if (!f.selectable || f.role == FolderRole::Trash || f.role == FolderRole::Junk) continue;
        out.push_back(f.path);
    }
    return out;
}

awaitable<Result<std::vector<MessageSummary>>> search_messages(ImapSession& session, const std::string& folder,
                                                              const search::SearchQuery& query, uint32_t limit) {
    auto checked = search::search_criteria(query);
    if (!checked) co_return fail(std::move(checked).error());
    if (!checked->has_value() || limit == 0) co_return std::vector<MessageSummary>{};
    const auto& criteria = **checked;
    if (auto s = co_await select_folder(session, folder, true); !s) co_return fail(std::move(s).error());
    bool esearch = session.conn.has_capability("ESEARCH");
    auto cmd = search::build_search_command(criteria, esearch, true);
    auto r = co_await run_command(session.conn, cmd);
    if (!r) co_return fail(std::move(r).error());
    if (r->completion.status != Status::Ok) {
        client_log()->debug("SEARCH with CHARSET refused ({}), retrying without", server_detail(r->completion.text));
        auto plain = search::build_search_command(criteria, esearch, false);
        r = command_failed_error(co_await run_command(session.conn, plain), "SEARCH");
        if (!r) co_return fail(std::move(r).error());
    }
    auto ranges = parse_search_ranges(r->responses);
    if (!criteria.has_attachments)
        co_return co_await fetch_summaries(session, folder, newest_uids(std::move(ranges), std::nullopt, limit));
    uint64_t candidates = std::min<uint64_t>(uint64_t{limit} * kAttachmentSearchFactor, UINT32_MAX);
    auto uids = newest_uids(std::move(ranges), std::nullopt, candidates);
    size_t batch = std::max<uint32_t>(limit, kMinAttachmentBatch);
    std::vector<MessageSummary> out;
    for (size_t at = 0; at < uids.size() && out.size() < limit; at += batch) {
        std::vector<uint32_t> part(uids.begin() + at, uids.begin() + std::min(uids.size(), at + batch));
        auto rows = co_await fetch_summaries(session, folder, part);
        if (!rows) co_return fail(std::move(rows).error());
        for (auto& s : *rows)
            if (s.has_attachments) out.push_back(std::move(s));
    }
    if (out.size() > limit) out.resize(limit);
    co_return out;
}

}  // namespace pevo_core::imap
