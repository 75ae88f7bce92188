/*
 * Converts between UID lists and the texts IMAP uses for them, in both directions. Search answers
 * are first read as ranges, from the parsed response where there is one and otherwise from the raw
 * line; parse_search_uids expands them, while newest_uids takes just the top end. Bounds are
 * widened to 64 bits where a step past the highest UID, 4294967295, would wrap. Items that cannot
 * be read are skipped and the rest of the answer is kept.
 */
#include "core/imap/uidset.h"

#include "core/unicode.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace pevo_core::imap {

namespace {

// Digits only, one leading "+" allowed, at most 4294967295.
std::optional<uint32_t> read_u32(std::string_view w) {
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    if (w.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Checked after every digit, so v is below 2^32 before each multiplication and cannot
        // overflow 64 bits, however long the word is.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

// Splits a UTF-8 text at runs of white space.
std::vector<std::string_view> words(std::string_view s) {
    // The views point into s, so callers must keep the text alive while they use the words.
    std::vector<std::string_view> out;
    size_t pos = 0, start = 0;
    bool in_word = false;
    while (pos < s.size()) {
        // next_scalar moves pos past the character, so its first byte is remembered here as a
        // possible start or end of a word.
        size_t at = pos;
        char32_t c = unicode::next_scalar(s, pos);
        if (unicode::is_white_space(c)) {
            if (in_word) out.push_back(s.substr(start, at - start));
            in_word = false;
        } else if (!in_word) {
            start = at;
            in_word = true;
        }
    }
    if (in_word) out.push_back(s.substr(start));
    return out;
}

void read_search_line(std::string_view raw, std::vector<UidRange>& out) {
    std::string text = unicode::to_valid_utf8(raw.substr(8));
    std::string_view rest = text;
    // What follows a parenthesis, such as the MODSEQ item of a CONDSTORE answer, is not a UID.
    if (auto paren = rest.find('('); paren != std::string_view::npos) rest = rest.substr(0, paren);
    for (auto w : words(rest))
        if (auto v = read_u32(w)) out.push_back(UidRange{*v, *v});
}

// Reads only the word after ALL, so the values of other items such as COUNT are never taken for
// UIDs. The line * ESEARCH (TAG "A5") UID ALL 2,10:8 gives the ranges 2 to 2 and 8 to 10.
void read_esearch_line(std::string_view raw, std::vector<UidRange>& out, size_t& expanded) {
    std::string text = unicode::to_valid_utf8(raw);
    std::string_view rest = unicode::trim_white_space(std::string_view(text).substr(9));
    // The parenthesis holds the tag of the command, which could itself contain the word ALL, so it
    // is skipped before the words are split.
    if (rest.starts_with("(")) {
        auto close = rest.find(')');
        if (close == std::string_view::npos) return;
        rest = unicode::trim_white_space_start(rest.substr(close + 1));
    }
    auto ws = words(rest);
    for (size_t i = 0; i < ws.size(); ++i) {
        std::string_view w = ws[i];
        bool all = w.size() == 3 && (w[0] == 'A' || w[0] == 'a') && (w[1] == 'L' || w[1] == 'l') &&
                   (w[2] == 'L' || w[2] == 'l');
        if (!all) continue;
        std::string_view set = i + 1 < ws.size() ? ws[++i] : std::string_view{};
        while (!set.empty()) {
            auto comma = set.find(',');
            std::string_view item = set.substr(0, comma);
            set = comma == std::string_view::npos ? std::string_view{} : set.substr(comma + 1);
            auto colon = item.find(':');
            auto a = read_u32(item.substr(0, colon));
            auto b = colon == std::string_view::npos ? a : read_u32(item.substr(colon + 1));
            if (!a || !b) continue;
            // A set may name its bounds in either order, but UidRange needs first <= last.
            uint32_t lo = std::min(*a, *b), hi = std::max(*a, *b);
            if (hi - lo > kMaxEsearchSpan) continue;
            size_t count = size_t{hi} - lo + 1;
            // The total is carried across lines through the reference. A range of the widest
            // allowed span, such as 1:10000001, uses the whole allowance, and ranges after it are
            // skipped.
            if (expanded + count > kMaxEsearchUidsPerAnswer) continue;
            expanded += count;
            out.push_back(UidRange{lo, hi});
        }
    }
}

}  // namespace

std::vector<std::string> uid_set_text(std::vector<uint32_t> uids) {
    std::erase(uids, 0u);
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());

    std::vector<std::string> out;
    std::string current;
    // Each round turns one run of consecutive UIDs into one item: 1, 2, 3, 5 becomes 1:3 and then
    // 5.
    for (size_t i = 0; i < uids.size();) {
        size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
        std::string item = std::to_string(uids[i]);
        if (j > i) item += ":" + std::to_string(uids[j]);
        if (!current.empty()) {
            // The strict comparison leaves room for the comma: 890 bytes and an item of 9 make
            // exactly 900, while an item of 10 starts a new text.
            if (current.size() + item.size() < kMaxUidSetText) {
                current += ',';
            } else {
                out.push_back(std::move(current));
                // A moved-from string has no guaranteed content, so it is cleared before it is
                // filled again.
                current.clear();
            }
        }
        current += item;
        i = j + 1;
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::vector<UidRange> parse_search_ranges(const std::vector<ImapLine>& lines) {
    std::vector<UidRange> out;
    size_t expanded = 0;
    for (const auto& line : lines) {
        // A line the reader has parsed is done here, whatever its kind; the raw text is read only
        // for the others, so no answer counts twice.
        if (auto r = line.get()) {
            if (r->kind == ImapResponse::Kind::Search)
                for (uint32_t n : r->numbers) out.push_back(UidRange{n, n});
            continue;
        }
        std::string_view raw = line.raw;
        if (raw.size() >= 9 && raw.starts_with("* ESEARCH")) {
            read_esearch_line(raw, out, expanded);
        } else if (raw.size() >= 8 && raw.starts_with("* SEARCH")) {
            read_search_line(raw, out);
        }
    }
    return out;
}

std::vector<uint32_t> parse_search_uids(const std::vector<ImapLine>& lines) {
    std::vector<uint32_t> out;
    // There is no limit of its own here: the expansion of ESEARCH ranges is bounded by what
    // parse_search_ranges lets through.
    for (const auto& r : parse_search_ranges(lines))
        for (uint64_t u = r.first; u <= r.last; ++u) out.push_back(static_cast<uint32_t>(u));
    return out;
}

std::vector<uint32_t> newest_uids(std::vector<UidRange> ranges, std::optional<uint32_t> before, size_t limit) {
    std::vector<uint32_t> out;
    if (limit == 0 || ranges.empty()) return out;
    // Servers answer in ascending order as a rule: then there is nothing to sort.
    auto by_first = [](const UidRange& a, const UidRange& b) { return a.first < b.first; };
    if (!std::is_sorted(ranges.begin(), ranges.end(), by_first)) std::sort(ranges.begin(), ranges.end(), by_first);
    // Overlapping and touching ranges become one, so that no UID is given twice.
    size_t kept = 0;
    for (size_t i = 1; i < ranges.size(); ++i) {
        // In 64 bits, last + 1 cannot wrap to 0 when last is 4294967295.
        if (uint64_t{ranges[i].first} <= uint64_t{ranges[kept].last} + 1)
            ranges[kept].last = std::max(ranges[kept].last, ranges[i].last);
        else
            ranges[++kept] = ranges[i];
    }
    ranges.resize(kept + 1);
    // The limit may be far larger than the number of UIDs, so it does not decide the reservation
    // alone.
    out.reserve(std::min<size_t>(limit, 4096));
    for (size_t i = ranges.size(); i-- > 0 && out.size() < limit;) {
        uint32_t first = ranges[i].first, last = ranges[i].last;
        if (before) {
            // This also covers before = 0: every range is skipped, so *before - 1 below cannot
            // underflow.
            if (first >= *before) continue;
            last = std::min(last, *before - 1);
        }
        // u starts one above last and is lowered before each use, so the loop also ends properly
        // when first is 0. For the range 8 to 12 with before = 11 and a limit of 2, last becomes
        // 10 and the result is 10, 9.
        for (uint64_t u = last + uint64_t{1}; u-- > first && out.size() < limit;) out.push_back(static_cast<uint32_t>(u));
    }
    return out;
}

// Members keep their written order and ranges run upwards, because copyuid_pairs matches two
// expanded sets by position.
std::vector<uint32_t> expand_uid_set(const UidSet& set) {
    std::vector<uint32_t> out;
    for (const auto& m : set) {
        if (!m.is_range) {
            out.push_back(m.first);
        } else {
            uint32_t lo = std::min(m.first, m.last), hi = std::max(m.first, m.last);
            for (uint64_t u = lo; u <= hi && out.size() < kMaxExpandedUids; ++u) out.push_back(static_cast<uint32_t>(u));
        }
        if (out.size() >= kMaxExpandedUids) {
            out.resize(kMaxExpandedUids);
            break;
        }
    }
    return out;
}

void copyuid_pairs(std::vector<std::pair<uint32_t, uint32_t>>& pairs, const ResponseCode& code) {
    if (code.kind != CodeKind::CopyUid) return;
    auto from = expand_uid_set(code.set);
    auto to = expand_uid_set(code.dest);
    // With unequal lengths no position can be matched reliably, so nothing is appended. Sources
    // 3:5 and destinations 10,12,14 give (3,10), (4,12) and (5,14).
    if (from.size() != to.size()) return;
    for (size_t i = 0; i < from.size(); ++i) pairs.emplace_back(from[i], to[i]);
}

}  // namespace pevo_core::imap
