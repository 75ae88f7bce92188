// Message list rows: one FETCH of envelopes, structures and a few header
// fields per UID set, pipelined partial FETCHes for the previews, and the
// raw header for messages the server described without an envelope.
#pragma once

#include "core/error.h"
#include "core/imap/bodystructure.h"
#include "core/imap/client.h"
#include "core/imap/fetch_map.h"
#include "core/records.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pevo_core::imap {

inline constexpr std::string_view kSummaryItems =
    "UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE "
    "BODY.PEEK[HEADER.FIELDS (LIST-UNSUBSCRIBE LIST-ID PRECEDENCE X-OVELTA-SEND-AT IMPORTANCE X-PRIORITY PRIORITY "
    "REFERENCES IN-REPLY-TO)]";
inline constexpr std::string_view kHeaderOnlyItems = "UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER]";
// Bytes of a preview part fetched: enough for 180 characters of text.
inline constexpr uint32_t kPlainPreviewBytes = 2048;
inline constexpr uint32_t kHtmlPreviewBytes = 8192;

// Rows of the selected folder's UIDs, highest UID first.
boost::asio::awaitable<Result<std::vector<MessageSummary>>> fetch_summaries(ImapSession& session,
                                                                           const std::string& folder,
                                                                           const std::vector<uint32_t>& uids);

// The previews of records that carry a BODYSTRUCTURE, by UID.
boost::asio::awaitable<Result<std::map<uint32_t, std::string>>> fetch_previews(ImapSession& session,
                                                                              const FetchMap& records);

// The preview text of an HTML fragment: markup dropped, the contents of
// style, script, head, title and xml dropped, block tags as spaces.
std::string preview_html_to_text(std::string_view html);

// The preview of the fetched start of a preview part: transfer encoding and
// charset undone, a character cut by the byte limit dropped, HTML made text,
// at most 180 characters.
std::string preview_text(std::string_view bytes, const TextPartRef& part);

// A summary from one FETCH record.
MessageSummary summary_from_record(const std::string& folder, uint32_t uid, const FetchedMessage& record,
                                   std::string preview);

}  // namespace pevo_core::imap
