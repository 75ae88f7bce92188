// Header fields of a parsed message read as the message list reads the same
// fields from ENVELOPE: texts, address lists, Message-ID lists, dates.
#pragma once

#include "core/decode.h"
#include "core/mime/message.h"
#include "core/records.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pevo_core::mime {

// RFC 5322 section 2.2.3: unfolding removes the line breaks of a folded
// value and keeps the white space after them, as a server does for ENVELOPE.
std::string unfold(std::string_view raw);
// Header text through the decoder of the message list (ENVELOPE texts), so a
// subject or a name reads the same in the list and in the reading pane.
std::string header_text(std::string_view raw, const std::optional<std::string>& charset);
std::string header_text(const ParsedHeader* h, const std::optional<std::string>& charset);

// The charset of non-UTF-8 header bytes, chosen as the list chooses it from
// the body structure: the top text part's, or the first a text part of a
// multipart names, depth first, never inside an attached message.
std::optional<std::string> charset_of_message(const ParsedMessage& msg);

std::string clean_content_id(std::string_view text);

// Display names decoded as the list decodes ENVELOPE names.
std::vector<Address> address_list(const ParsedHeader* header, const std::optional<std::string>& charset = std::nullopt);
std::vector<decode::HeaderPair> header_pairs(const ParsedMessage& message);
std::vector<std::pair<std::string, std::string>> attribute_pairs(const ParsedHeader* header);
std::vector<std::string> message_id_list(const ParsedHeader* header);
// An address list of exactly one mailbox with a valid addr-spec, its display
// name with white space collapsed; none otherwise.
std::optional<Address> single_mailbox(const std::string& value);

// An RFC 5322 date (obsolete forms too) as an instant; none outside the
// years 1900 to 3000 or with a zone of a day or more.
std::optional<std::chrono::sys_seconds> parse_message_date(std::string_view text);
std::optional<std::chrono::sys_seconds> header_date(const ParsedHeader* h);

}  // namespace pevo_core::mime
