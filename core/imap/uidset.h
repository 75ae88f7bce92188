// UID set texts for commands, the UIDs of SEARCH and ESEARCH answers, and the
// UID pairs of a COPYUID response code (RFC 4315).
#pragma once

#include "core/imap/reader.h"

#include <cstdint>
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

// The UIDs of the SEARCH and ESEARCH answers among a command's untagged
// responses, in answer order, duplicates kept.
std::vector<uint32_t> parse_search_uids(const std::vector<ImapLine>& lines);

// The UIDs a parsed set stands for, at most 100,000.
std::vector<uint32_t> expand_uid_set(const UidSet& set);

// Appends the (source, destination) pairs of a COPYUID code.
void copyuid_pairs(std::vector<std::pair<uint32_t, uint32_t>>& pairs, const ResponseCode& code);

}  // namespace pevo_core::imap
