/*
 * Follows a conversation through its message ids: the origin's own ids start the search, and each
 * pass feeds the ids of what it found into the next. gather_thread drives this and calls
 * search_thread_in_folder once per folder and pass, which cuts the ids into chunks, runs one
 * SEARCH per chunk and fetches the hits. UIDs mean something only inside the selected folder, so
 * selecting, searching and fetching one folder are finished before the next begins. The gathered
 * list is then cleaned, sorted and cut, in that order.
 */
#include "core/imap/thread_ops.h"

#include "core/imap/conversation.h"
#include "core/imap/folders_ops.h"
#include "core/imap/select_ops.h"
#include "core/imap/summary_ops.h"
#include "core/imap/uidset.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <utility>

namespace pevo_core::imap {

using boost::asio::awaitable;

namespace {

// The number of these names enters the OR count in thread_search_command, so a name added here
// keeps the query well formed.
constexpr std::array<std::string_view, 3> kThreadHeaders = {"MESSAGE-ID", "REFERENCES", "IN-REPLY-TO"};

}  // namespace

std::vector<std::vector<std::string>> chunk_thread_ids(const std::vector<std::string>& ids) {
    std::vector<std::vector<std::string>> chunks;
    // Counts the id lengths of the last group only, so it restarts with every new group. Lengths
    // 700, 400 and 200 give two groups: 700 + 400 = 1100 fits, but 1300 would not, so the third id
    // opens a group with bytes = 200.
    size_t bytes = 0;
    for (const auto& id : ids) {
        if (!chunks.empty() && chunks.back().size() < kThreadIdsPerSearch &&
            bytes + id.size() <= kThreadIdBytesPerSearch) {
            chunks.back().push_back(id);
            bytes += id.size();
            continue;
        }
        chunks.push_back({id});
        bytes = id.size();
    }
    return chunks;
}

// The ids must not be empty: without criteria the command would ask for every message that is not
// deleted.
ImapCommand thread_search_command(const std::vector<std::string>& ids, bool esearch) {
    auto cmd = command_new_named(esearch ? "UID SEARCH RETURN (ALL)" : "UID SEARCH");
    push_raw_text(cmd, " UNDELETED");
    // OR is a prefix operator with two operands, so joining the criteria takes one OR fewer than
    // there are criteria. Two ids make 6 criteria and 5 ORs; the last criterion gets none because
    // it closes the innermost OR.
    size_t criteria = ids.size() * kThreadHeaders.size();
    size_t n = 0;
    for (const auto& id : ids) {
        for (auto header : kThreadHeaders) {
            // Each OR takes the criterion after it and the rest of the command.
            if (++n < criteria) push_raw_text(cmd, " OR");
            push_raw_text(cmd, " HEADER ");
            push_raw_text(cmd, header);
            push_raw_text(cmd, " ");
            // HEADER matches substrings, so the angle brackets keep the id 1@host from also
            // matching <21@host>.
            push_string_arg(cmd, "<" + id + ">");
        }
    }
    return cmd;
}

void drop_repeated_messages(std::vector<MessageSummary>& messages) {
    std::set<std::pair<std::string, uint32_t>> places;
    std::set<std::string> ids;
    std::vector<MessageSummary> kept;
    kept.reserve(messages.size());
    for (auto& m : messages) {
        // Both sets are filled before the decision, so even a dropped copy leaves its place and
        // its id behind for later comparisons. A message without a Message-ID is judged by its
        // place alone.
        bool new_place = places.emplace(m.folder, m.uid).second;
        bool new_id = !m.message_id || ids.insert(*m.message_id).second;
        if (new_place && new_id) kept.push_back(std::move(m));
    }
    messages = std::move(kept);
}

void keep_newest_with_origin(std::vector<MessageSummary>& messages, const std::string& folder, uint32_t uid,
                             size_t limit) {
    if (messages.size() <= limit) return;
    // With 53 messages and a limit of 50, three are dropped from the front. If the requested
    // message is the second, the first, third and fourth go instead.
    size_t excess = messages.size() - limit;
    std::vector<MessageSummary> kept;
    kept.reserve(limit);
    for (auto& m : messages) {
        if (excess > 0 && !(m.folder == folder && m.uid == uid)) {
            --excess;
            continue;
        }
        kept.push_back(std::move(m));
    }
    messages = std::move(kept);
}

awaitable<Result<std::vector<MessageSummary>>> search_thread_in_folder(ImapSession& session,
                                                                      const std::string& folder,
                                                                      const std::vector<std::string>& ids,
                                                                      uint32_t limit) {
    auto clean = collect_id_set(ids);
    if (clean.empty() || limit == 0) co_return std::vector<MessageSummary>{};
    if (auto s = co_await select_folder(session, folder, true); !s) co_return fail(std::move(s).error());
    bool esearch = session.conn.has_capability("ESEARCH");
    std::vector<uint32_t> uids;
    for (const auto& chunk : chunk_thread_ids(clean)) {
        auto cmd = thread_search_command(chunk, esearch);
        auto r = command_failed_error(co_await run_command(session.conn, cmd), "SEARCH");
        if (!r) co_return fail(std::move(r).error());
        auto found = parse_search_uids(r->responses);
        uids.insert(uids.end(), found.begin(), found.end());
    }
    // Different chunks can find the same message, so the UIDs are sorted and made unique before
    // the cut. Descending order makes resize keep the highest: 7, 9 and 9, 12 with a limit of 2
    // leave 12, 9.
    std::sort(uids.begin(), uids.end(), std::greater<>());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    if (uids.size() > limit) uids.resize(limit);
    if (uids.empty()) co_return std::vector<MessageSummary>{};
    co_return co_await fetch_summaries(session, folder, uids);
}

awaitable<Result<std::vector<MessageSummary>>> gather_thread(ImapSession& session, const std::string& folder,
                                                            uint32_t uid, size_t limit) {
    if (auto s = co_await select_folder(session, folder, true); !s) co_return fail(std::move(s).error());
    std::vector<uint32_t> one = {uid};
    auto fetched = co_await fetch_summaries(session, folder, one);
    if (!fetched) co_return fail(std::move(fetched).error());
    // The summary is looked up by its UID, and an answer without it is reported as not found.
    auto origin = std::find_if(fetched->begin(), fetched->end(), [&](const auto& m) { return m.uid == uid; });
    if (origin == fetched->end())
        co_return fail(not_found_error("message " + std::to_string(uid) + " not found in \"" + folder + "\""));

    auto listed = co_await fetch_folder_list(session, false);
    if (!listed) co_return fail(std::move(listed).error());
    std::vector<std::string> folders = {folder};
    // Only the first selectable Sent folder is used. When it is the requested folder itself, the
    // loop still stops, so that folder is not searched twice.
    for (const auto& f : *listed) {
        if (f.role != FolderRole::Sent || !f.selectable) continue;
        if (f.path != folder) folders.push_back(f.path);
        break;
    }

    // The origin goes in first, which the removal of repeated messages below relies on.
    std::vector<MessageSummary> gathered = {*origin};
    std::set<std::string> searched;
    auto pending = collect_id_set(collect_reference_ids(gathered.front()));
    for (size_t pass = 0; pass < kThreadPasses; ++pass) {
        if (pending.empty()) break;
        // The insert both tests and records: an id that an earlier pass searched is removed here,
        // a new one is marked as searched. Without this the second pass would repeat the first
        // one's searches.
        std::erase_if(pending, [&](const std::string& id) { return !searched.insert(id).second; });
        if (pending.empty()) break;

        std::vector<MessageSummary> finds;
        for (const auto& f : folders) {
            auto found = co_await search_thread_in_folder(session, f, pending, kThreadFolderLimit);
            if (!found) {
                // A Sent folder that cannot be opened leaves the thread to the folder asked for.
                if (found.error().kind() == ErrorKind::NotFound && f != folder) continue;
                co_return fail(std::move(found).error());
            }
            for (auto& m : *found) finds.push_back(std::move(m));
        }
        std::vector<std::string> next;
        // The ids are read before the summaries are moved into gathered. They may include ids
        // already searched, which the next pass filters out.
        for (const auto& m : finds) {
            auto refs = collect_reference_ids(m);
            next.insert(next.end(), refs.begin(), refs.end());
        }
        pending = collect_id_set(next);
        for (auto& m : finds) gathered.push_back(std::move(m));
    }

    // This must come before sorting. While the origin is still in front, its own copy survives a
    // duplicate from the Sent folder; after sorting, the other copy could win, and
    // keep_newest_with_origin would no longer recognise the origin by folder and UID.
    drop_repeated_messages(gathered);
    sort_thread_records(gathered);
    keep_newest_with_origin(gathered, folder, uid, limit);
    co_return gathered;
}

}  // namespace pevo_core::imap
