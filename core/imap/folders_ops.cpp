/*
 * Runs the IMAP commands for listing folders, creating one and checking that one can be read.
 * fetch_folder_list gets prefix and delimiter from namespace_info, lists the folders, lets
 * build_folder_tree shape them, and on request adds message counts and keyword support. The create
 * functions place a new name through folder_path_for, which uses the same namespace, cached in the
 * session. A failed run of a command ends the call with an error, while a refusal by the server is
 * judged case by case and often only leaves data out.
 */
#include "core/imap/folders_ops.h"

#include "core/imap/flags.h"
#include "core/imap/select_ops.h"
#include "core/unicode.h"
#include "core/utf7.h"

#include <map>

namespace pevo_core::imap {

using boost::asio::awaitable;

namespace {

// "* NAMESPACE ((prefix delimiter) ...) ..." (RFC 2342 section 5): the first
// personal namespace.
std::optional<NamespaceInfo> read_namespace_line(std::string_view line) {
    constexpr std::string_view kLead = "* NAMESPACE ";
    if (line.substr(0, kLead.size()) != kLead) return std::nullopt;
    size_t pos = kLead.size();
    while (pos < line.size() && line[pos] == ' ') ++pos;
    // A NIL personal namespace has no "((" and gives nothing. * NAMESPACE (("INBOX." ".")) NIL NIL
    // gives the prefix "INBOX." and the delimiter ".".
    if (line.substr(pos, 2) != "((") return std::nullopt;
    pos += 2;
    auto prefix = folders::read_string_token(line, pos);
    if (!prefix) return std::nullopt;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    auto delim = folders::read_nil_or_string(line, pos);
    if (!delim) return std::nullopt;
    NamespaceInfo ns;
    ns.prefix = utf7::decode_mailbox_name(unicode::to_valid_utf8(*prefix));
    if (*delim) ns.delimiter = unicode::to_valid_utf8(**delim);
    return ns;
}

// text is taken by value so that the coroutine owns it while suspended.
awaitable<Result<CommandResult>> run(ImapSession& session, std::string text) {
    co_return co_await run_command(session.conn, command_from_text(std::move(text)));
}

}  // namespace

awaitable<Result<NamespaceInfo>> namespace_info(ImapSession& session) {
    if (session.namespace_cache) co_return *session.namespace_cache;
    NamespaceInfo ns;
    if (session.conn.has_capability("NAMESPACE")) {
        auto r = co_await run(session, "NAMESPACE");
        if (!r) co_return fail(std::move(r).error());
        if (r->completion.status == Status::Ok) {
            for (const auto& line : r->responses) {
                if (!line.is_raw()) continue;
                if (auto found = read_namespace_line(line.raw)) ns = std::move(*found);
            }
        }
    }
    // Reached when NAMESPACE is not offered, is refused or names no delimiter. A LIST with an
    // empty pattern asks for the hierarchy delimiter without listing folders.
    if (!ns.delimiter) {
        auto r = co_await run(session, "LIST \"\" \"\"");
        if (!r) co_return fail(std::move(r).error());
        if (r->completion.status == Status::Ok)
            for (const auto& e : folders::parse_list_fallback(r->responses))
                if (e.delimiter) {
                    ns.delimiter = e.delimiter;
                    break;
                }
    }
    // An empty result is cached too, so a server that tells nothing is not asked again. The error
    // returns above skip this, and the next call tries afresh.
    session.namespace_cache = ns;
    co_return ns;
}

awaitable<Result<std::vector<Folder>>> fetch_folder_list(ImapSession& session, bool with_counts) {
    auto ns = co_await namespace_info(session);
    if (!ns) co_return fail(std::move(ns).error());
    auto listed = command_failed_error(co_await run(session, "LIST \"\" \"*\""), "LIST");
    if (!listed) co_return fail(std::move(listed).error());
    auto entries = folders::parse_list_fallback(listed->responses);
    bool any_special = false;
    for (const auto& e : entries)
        if (folders::role_from_attributes(e.attributes)) any_special = true;
    // Asked only when the plain LIST gave no folder a role, which spares a second listing on
    // servers that send these attributes unasked.
    if (session.conn.has_capability("SPECIAL-USE") && !any_special) {
        auto special = co_await run(session, "LIST (SPECIAL-USE) \"\" \"*\"");
        if (!special) co_return fail(std::move(special).error());
        if (special->completion.status == Status::Ok) {
            std::map<std::string, std::vector<std::string>> by_name;
            for (auto& e : folders::parse_list_fallback(special->responses)) by_name[e.name] = std::move(e.attributes);
            for (auto& e : entries) {
                auto it = by_name.find(e.name);
                // Appended rather than replaced, so attributes such as \Noselect from the first
                // LIST survive. Names found only in the second reply are not added.
                if (it != by_name.end()) e.attributes.insert(e.attributes.end(), it->second.begin(), it->second.end());
            }
        }
    }
    auto list = folders::build_folder_tree(std::move(entries), *ns);
    if (!with_counts) co_return list;

    // STATUS of the selected folder need not be current (RFC 3501 section
    // 6.3.10): the server may answer from this session's view of it, which
    // misses what other sessions changed since. A NOOP brings that view up to
    // date first.
    if (session.selected) {
        auto noop = co_await run(session, "NOOP");
        if (!noop) co_return fail(std::move(noop).error());
    }
    // Every STATUS is sent before the first reply is read, which saves a round trip per folder.
    // The replies are then collected in the order the tags were sent.
    std::vector<std::string> tags;
    for (const auto& f : list) {
        if (!f.selectable) continue;
        auto cmd = command_new("STATUS ");
        utf7::encode_mailbox_name(cmd, f.path);
        push_raw_text(cmd, " (MESSAGES UNSEEN)");
        auto tag = co_await send_pipelined(session.conn, cmd);
        if (!tag) co_return fail(std::move(tag).error());
        tags.push_back(std::move(*tag));
    }
    std::map<std::string, std::pair<uint32_t, uint32_t>> counts;
    for (const auto& tag : tags) {
        auto r = co_await collect_until_tagged(session.conn, tag);
        if (!r) co_return fail(std::move(r).error());
        // The completion status is not checked: a folder whose STATUS is refused simply has no
        // entry in counts and keeps its zeros.
        for (const auto& line : r->responses) {
            const auto* resp = line.get();
            if (!resp || resp->kind != ImapResponse::Kind::StatusData) continue;
            std::pair<uint32_t, uint32_t> c{0, 0};
            for (const auto& item : resp->items) {
                // Larger values are capped at UINT32_MAX instead of wrapping to a small count.
                uint32_t v = item.value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(item.value);
                if (item.name == "MESSAGES") c.first = v;
                if (item.name == "UNSEEN") c.second = v;
            }
            // Filed under the decoded name, since that is the form f.path has.
            counts[utf7::decode_mailbox_name(resp->mailbox)] = c;
        }
    }
    for (auto& f : list) {
        auto it = counts.find(f.path);
        // INBOX is the one name compared without case, because the server may spell it differently
        // in STATUS than in LIST.
        if (it == counts.end() && ascii::iequals(f.path, "INBOX"))
            for (auto i = counts.begin(); i != counts.end(); ++i)
                if (ascii::iequals(i->first, "INBOX")) it = i;
        if (it != counts.end()) {
            f.total = it->second.first;
            f.unread = it->second.second;
        }
    }
    // Selecting INBOX is a try at settling whether it takes keywords. Only a network error ends
    // the call; after any other failure the list is still returned.
    if (session.keyword_folders->inbox() == InboxKeywords::Unknown) {
        auto s = co_await select_folder(session, "INBOX", false);
        if (!s && s.error().kind() == ErrorKind::Network) co_return fail(std::move(s).error());
    }
    // Folders with no answer of their own follow INBOX, and an INBOX still unknown counts as
    // accepting keywords.
    bool fallback = session.keyword_folders->inbox() != InboxKeywords::No;
    for (auto& f : list) f.keywords = session.keyword_folders->accepts(f.path).value_or(fallback);
    co_return list;
}

awaitable<Result<std::string>> folder_path_for(ImapSession& session, const std::string& name) {
    std::string trimmed(unicode::trim_white_space(name));
    auto ns = co_await namespace_info(session);
    if (!ns) co_return fail(std::move(ns).error());
    // With prefix "INBOX.", "Work" becomes "INBOX.Work", while "INBOX" and "inbox.Work" stay as
    // typed, so a full path is not prefixed twice.
    if (ns->prefix.empty() || ascii::iequals(trimmed, "INBOX") || ascii_istarts_with(trimmed, ns->prefix))
        co_return trimmed;
    co_return ns->prefix + trimmed;
}

awaitable<Result<Created>> try_create_and_subscribe(ImapSession& session, const std::string& name) {
    auto path = co_await folder_path_for(session, name);
    if (!path) co_return fail(std::move(path).error());
    auto create = command_new("CREATE ");
    utf7::encode_mailbox_name(create, *path);
    auto r = co_await run_command(session.conn, create);
    if (!r) co_return fail(std::move(r).error());
    // A refusal is returned as a value with the path tried, so that callers can work out the
    // reason themselves. SUBSCRIBE is not sent in that case.
    if (r->completion.status != Status::Ok) co_return Created{std::move(*path), std::move(r->completion)};
    auto sub = command_new("SUBSCRIBE ");
    utf7::encode_mailbox_name(sub, *path);
    auto s = co_await run_command(session.conn, sub);
    // Only an error from running SUBSCRIBE counts. If the server refuses it, the folder exists all
    // the same and is reported as created.
    if (!s) co_return fail(std::move(s).error());
    co_return Created{std::move(*path), std::nullopt};
}

awaitable<Result<void>> create_and_subscribe(ImapSession& session, const std::string& name) {
    auto made = co_await try_create_and_subscribe(session, name);
    if (!made) co_return fail(std::move(made).error());
    if (made->refused)
        co_return fail(protocol_error("cannot create \"" + made->path + "\": " + server_detail(made->refused->text)));
    co_return ok();
}

// Uses STATUS, which leaves the selected folder as it is, unlike SELECT or EXAMINE.
awaitable<Result<void>> check_folder_readable(ImapSession& session, const std::string& folder) {
    auto cmd = command_new("STATUS ");
    utf7::encode_mailbox_name(cmd, folder);
    push_raw_text(cmd, " (UIDVALIDITY)");
    auto result = co_await run_command(session.conn, cmd);
    if (!result) co_return fail(std::move(result).error());
    const auto& done = result->completion;
    // NO is taken to mean the folder is missing; any other status but OK, such as BAD, is a
    // protocol error.
    if (done.status == Status::No)
        co_return fail(not_found_error("folder \"" + folder + "\" not found: " + server_detail(done.text)));
    if (done.status != Status::Ok) co_return fail(protocol_error("STATUS failed: " + server_detail(done.text)));
    // OK alone is not enough: the reply must also carry UIDVALIDITY, or the check fails below.
    for (const auto& line : result->responses) {
        const auto* resp = line.get();
        if (!resp || resp->kind != ImapResponse::Kind::StatusData) continue;
        for (const auto& item : resp->items)
            if (item.name == "UIDVALIDITY") co_return ok();
    }
    co_return fail(protocol_error("STATUS reply without UIDVALIDITY"));
}

}  // namespace pevo_core::imap
