// One conversation gathered from the server: the message, then the messages
// of its folder and of the Sent folder whose Message-ID, References or
// In-Reply-To name an id of the thread, followed two steps out. Nothing about
// threads is stored; every call searches anew with HEADER searches.
#pragma once

#include "core/error.h"
#include "core/imap/client.h"
#include "core/imap/command.h"
#include "core/records.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace pevo_core::imap {

inline constexpr size_t kThreadPasses = 2;
// One SEARCH carries at most this many ids, of at most this many bytes together.
inline constexpr size_t kThreadIdsPerSearch = 5;
inline constexpr size_t kThreadIdBytesPerSearch = 1200;
// The highest UIDs of one folder and pass that are fetched.
inline constexpr uint32_t kThreadFolderLimit = 100;
inline constexpr size_t kThreadAnswerLimit = 50;

// The ids in order, cut into groups of one to five whose lengths add up to
// at most 1200 bytes (a longer id stands alone).
std::vector<std::vector<std::string>> chunk_thread_ids(const std::vector<std::string>& ids);

// "UID SEARCH [RETURN (ALL)] UNDELETED" and, for each id, HEADER criteria on
// MESSAGE-ID, REFERENCES and IN-REPLY-TO with the id in angle brackets, all
// joined by OR (RFC 3501 section 6.4.4).
ImapCommand thread_search_command(const std::vector<std::string>& ids, bool esearch);

// Walking in order: a message met before (same folder and UID, or else the
// same Message-ID) is dropped, so the first copy stays.
void drop_repeated_messages(std::vector<MessageSummary>& messages);

// Of a list in ascending order, drops the oldest messages other than the
// requested one until `limit` remain.
void keep_newest_with_origin(std::vector<MessageSummary>& messages, const std::string& folder, uint32_t uid,
                             size_t limit);

// The messages of one folder that name one of the ids: the highest `limit`
// UIDs, fetched as summaries. Empty without a command when no id is usable.
boost::asio::awaitable<Result<std::vector<MessageSummary>>> search_thread_in_folder(
    ImapSession& session, const std::string& folder, const std::vector<std::string>& ids, uint32_t limit);

// The thread of one message, oldest first, at most `limit`, always holding it.
boost::asio::awaitable<Result<std::vector<MessageSummary>>> gather_thread(ImapSession& session,
                                                                         const std::string& folder, uint32_t uid,
                                                                         size_t limit);

}  // namespace pevo_core::imap
