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

}  // namespace pevo_core::imap
