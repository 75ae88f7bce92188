#include "core/imap/conversation.h"

#include "core/compose.h"
#include "core/unicode.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <tuple>

namespace pevo_core::imap {

std::vector<std::string> collect_reference_ids(const MessageSummary& s) {
    std::vector<std::string> out;
    if (s.message_id) out.push_back(*s.message_id);
    if (s.in_reply_to) out.push_back(*s.in_reply_to);
    if (!s.references.empty()) {
        // The root first: with the cap of collect_id_set, a long References
        // chain would otherwise push it out of the search.
        out.push_back(s.references.front());
        for (size_t i = s.references.size(); i-- > 1;) out.push_back(s.references[i]);
    }
    return out;
}

std::vector<std::string> collect_id_set(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const auto& raw : ids) {
        if (out.size() >= kMaxReferenceIds) break;
        std::string_view v = unicode::trim_white_space(raw);
        while (!v.empty() && v.front() == '<') v.remove_prefix(1);
        while (!v.empty() && v.back() == '>') v.remove_suffix(1);
        v = unicode::trim_white_space(v);
        if (v.empty() || v.size() > kMaxReferenceIdBytes) continue;
        bool printable = std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
        if (!printable) continue;
        if (std::find(out.begin(), out.end(), v) != out.end()) continue;
        out.emplace_back(v);
    }
    return out;
}

void sort_thread_records(std::vector<MessageSummary>& records) {
    // Dates are compared as instants: the same moment written in two zones, or
    // with and without a fraction, must not reorder a thread.
    using Key = std::optional<std::chrono::sys_seconds>;
    std::vector<std::pair<Key, size_t>> keys;
    keys.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) keys.emplace_back(compose::parse_rfc3339(records[i].date), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const auto& ra = records[a.second];
        const auto& rb = records[b.second];
        // nullopt (empty or unreadable) sorts first.
        if (a.first != b.first) return a.first < b.first;
        if (ra.folder != rb.folder) return ra.folder < rb.folder;
        return ra.uid < rb.uid;
    });
    std::vector<MessageSummary> sorted;
    sorted.reserve(records.size());
    for (auto& k : keys) sorted.push_back(std::move(records[k.second]));
    records = std::move(sorted);
}

}  // namespace pevo_core::imap
