// UID set texts for commands, the UIDs of SEARCH and ESEARCH answers, and the
// UID pairs of a COPYUID response code (RFC 4315).
#pragma once

#include "core/imap/reader.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace pevo_core::imap {

// No set text is longer than this, so command lines stay short.
inline constexpr size_t kMaxUidSetText = 900;
// A COPYUID or APPENDUID set expands to at most this many UIDs.
inline constexpr size_t kMaxExpandedUids = 100'000;
// An ESEARCH range whose bounds differ by more than this is skipped.
inline constexpr uint32_t kMaxEsearchSpan = 10'000'000;
// All ESEARCH ranges of one answer together expand to at most this many UIDs
// (further ranges are skipped): a folder of ten million messages fits, while a
// hostile answer of many wide ranges cannot make the client allocate without end.
inline constexpr size_t kMaxEsearchUidsPerAnswer = 10'000'001;

// Sorted, de-duplicated UIDs (0 dropped) as "1:3,5" texts of at most 900 bytes.
std::vector<std::string> uid_set_text(std::vector<uint32_t> uids);

// The UIDs first..last, first <= last.
struct UidRange {
    uint32_t first = 0;
    uint32_t last = 0;
    bool operator==(const UidRange&) const = default;
};

// The UIDs of the SEARCH and ESEARCH answers among a command's untagged
// responses, in answer order, duplicates kept.
std::vector<uint32_t> parse_search_uids(const std::vector<ImapLine>& lines);

// The same answers as ranges, never expanded: an ESEARCH "1:1000000" stays one
// range. Each SEARCH number is a range of one.
std::vector<UidRange> parse_search_ranges(const std::vector<ImapLine>& lines);

// The newest `limit` distinct UIDs of the ranges that are below `before`
// (all of them without it), newest first. Walks the ranges from their top
// end, so a page of a large folder costs the page, not the folder.
std::vector<uint32_t> newest_uids(std::vector<UidRange> ranges, std::optional<uint32_t> before, size_t limit);

// The UIDs a parsed set stands for, at most 100,000.
std::vector<uint32_t> expand_uid_set(const UidSet& set);

// Appends the (source, destination) pairs of a COPYUID code.
void copyuid_pairs(std::vector<std::pair<uint32_t, uint32_t>>& pairs, const ResponseCode& code);

}  // namespace pevo_core::imap
