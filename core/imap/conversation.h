// Gathering one conversation: the Message-IDs a message points at, cleaned and
// bounded before they go into IMAP searches, and the order in which the
// gathered messages are shown.
#pragma once

#include "core/records.h"

#include <string>
#include <vector>

namespace pevo_core::imap {

// At most this many ids, each at most kMaxReferenceIdBytes, go into searches.
inline constexpr size_t kMaxReferenceIds = 20;
inline constexpr size_t kMaxReferenceIdBytes = 500;

// Its own Message-ID, In-Reply-To, the first reference (the thread's root),
// then the other references from the last to the second (nearest ancestor
// first). Copied as they are.
std::vector<std::string> collect_reference_ids(const MessageSummary& summary);

// Bare ids (angle brackets and white space removed) of 1 to 500 printable
// ASCII bytes, first occurrence kept, at most 20, in input order.
std::vector<std::string> collect_id_set(const std::vector<std::string>& ids);

// Stable, ascending by the instant of `date` (an empty or unreadable date
// first), then folder, then UID.
void sort_thread_records(std::vector<MessageSummary>& records);

}  // namespace pevo_core::imap
