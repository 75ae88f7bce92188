// Reading one stored message: its raw bytes with flags, its MessageDetail,
// and one transfer-decoded body part with its attachment record. Every body
// is fetched with BODY.PEEK, so reading never sets \Seen.
#pragma once

#include "core/error.h"
#include "core/imap/client.h"
#include "core/imap/fetch_map.h"
#include "core/records.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pevo_core::imap {

boost::asio::awaitable<Result<FetchedMessage>> fetch_raw_with_flags(ImapSession& session, const std::string& folder,
                                                                    uint32_t uid);
boost::asio::awaitable<Result<MessageDetail>> fetch_message_detail(ImapSession& session, const std::string& folder,
                                                                   uint32_t uid);
boost::asio::awaitable<Result<std::string>> fetch_raw_message(ImapSession& session, const std::string& folder,
                                                              uint32_t uid);

struct FetchedPart {
    Attachment attachment;
    std::string bytes;
};
boost::asio::awaitable<Result<FetchedPart>> fetch_part(ImapSession& session, const std::string& folder, uint32_t uid,
                                                       const std::string& part_id);

// One or more groups of ASCII digits joined by ".".
bool is_valid_part_id(std::string_view part_id);

// The whole messages of `uids` in the selected folder, with their INTERNALDATE:
// UID FETCH (UID INTERNALDATE BODY.PEEK[]) of each set text, gathered per UID.
boost::asio::awaitable<Result<FetchMap>> fetch_whole_messages(ImapSession& session, std::vector<uint32_t> uids);

// The RFC822.SIZE of each of `uids` (ascending) in the selected folder: UID
// FETCH (UID RFC822.SIZE) of each set text, every response folded into the
// list as it is read, so that the responses for a whole folder are never
// held at once. The list starts as every UID with size 0; a UID not asked
// for is left out, and of responses split over several lines the last size
// counts.
using SizeList = std::vector<std::pair<uint32_t, uint64_t>>;
boost::asio::awaitable<Result<SizeList>> fetch_sizes(ImapSession& session, const std::vector<uint32_t>& uids);

}  // namespace pevo_core::imap
