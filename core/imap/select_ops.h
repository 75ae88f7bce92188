// Selecting a folder (with the bookkeeping of which folders accept new
// keywords), UID searches, pages of a folder newest first, and the search of
// one folder with a structured query.
#pragma once

#include "core/error.h"
#include "core/imap/client.h"
#include "core/imap/folders.h"
#include "core/imap/search.h"
#include "core/imap/uidset.h"
#include "core/records.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pevo_core::imap {

inline constexpr size_t kMaxSearchableFolders = 12;
// Attachment searches look at no more than this many candidates per result.
inline constexpr uint32_t kAttachmentSearchFactor = 3;
inline constexpr uint32_t kMinAttachmentBatch = 20;

struct MessagePage {
    std::string folder;
    std::optional<uint32_t> before_uid;
    uint32_t limit = 50;
};

// The rule of RFC 3501 section 7.1 PERMANENTFLAGS: "\*" or no list at all.
bool folder_accepts_keywords(const std::vector<std::string>& permanent_flags);

// Nothing is sent when the folder is already selected (NOOP with `refresh`).
boost::asio::awaitable<Result<void>> select_folder(ImapSession& session, const std::string& folder, bool refresh);

// `next` run in `folder`; when that is not the selected folder, its SELECT
// and `next` go out together (one round trip). Fails as select_folder does
// when the SELECT fails; `next`'s own completion is the caller's to check.
boost::asio::awaitable<Result<CommandResult>> select_and_run(ImapSession& session, const std::string& folder,
                                                             const ImapCommand& next);

// In the selected folder; ESEARCH's RETURN (ALL) when offered.
boost::asio::awaitable<Result<std::vector<uint32_t>>> uid_search(ImapSession& session, const std::string& criteria);
// The same, the answer's sets kept as ranges.
boost::asio::awaitable<Result<std::vector<UidRange>>> uid_search_ranges(ImapSession& session,
                                                                       const std::string& criteria);

// The UIDs of the selected folder's messages not marked \Deleted: all of them;
// those among `uids` (one search per set text); those from `first` on, which
// takes in the highest UID even when it is below `first` (RFC 3501 section
// 6.4.8), so the caller drops what lies below.
boost::asio::awaitable<Result<std::vector<uint32_t>>> undeleted_uids(ImapSession& session);
boost::asio::awaitable<Result<std::vector<uint32_t>>> undeleted_among(ImapSession& session,
                                                                      const std::vector<uint32_t>& uids);
boost::asio::awaitable<Result<std::vector<uint32_t>>> undeleted_from(ImapSession& session, uint32_t first);

// The UIDs in the selected folder of the messages whose Message-ID field
// holds `message_id` anywhere (servers match HEADER as a substring, so the
// bare id, without its angle brackets, is enough). An id that would need
// escaping in a quoted string is searched for nowhere: nothing is sent and
// nothing found.
boost::asio::awaitable<Result<std::vector<uint32_t>>> search_message_id_field(ImapSession& session,
                                                                              std::string_view message_id);

// The UIDs in `folder` of the messages whose Message-ID field holds the bare
// id `message_id` (RFC 3501 section 6.4.4 HEADER).
boost::asio::awaitable<Result<std::vector<uint32_t>>> find_by_message_id(ImapSession& session,
                                                                         const std::string& folder,
                                                                         std::string_view message_id);

boost::asio::awaitable<Result<std::vector<MessageSummary>>> list_message_page(ImapSession& session,
                                                                             const MessagePage& page);

std::vector<std::string> searchable_folders(const std::vector<Folder>& folders);

boost::asio::awaitable<Result<std::vector<MessageSummary>>> search_messages(ImapSession& session,
                                                                           const std::string& folder,
                                                                           const search::SearchQuery& query,
                                                                           uint32_t limit);

}  // namespace pevo_core::imap
