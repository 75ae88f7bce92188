// The MessageDetail of the reading pane built from a whole downloaded message
// (BODY.PEEK[]) parsed with the MIME parser, the attachment record of a part,
// and one part found by its id.
#pragma once

#include "core/error.h"
#include "core/mime/message.h"
#include "core/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pevo_core::imap::detail {

std::string default_attachment_name(std::string_view mime_type);
// `charset` is the message's charset for header bytes that are not UTF-8.
Attachment attachment_from_part(const mime::ParsedPart& part, std::string part_id,
                                const std::optional<std::string>& charset = std::nullopt);

// The attachment record and decoded bytes of one part of a raw message.
Result<std::pair<Attachment, std::string>> part_from_raw_message(std::string_view raw, std::string_view part_id);

// Plain text as the HTML of a body: line feeds as <br/>, "<" and "&" escaped.
std::string text_to_html(std::string_view text);

// Takes the raw bytes: the parsed message keeps them without a copy.
Result<MessageDetail> build_message_detail(std::string folder, uint32_t uid, std::string raw,
                                           MessageFlags flags, const std::optional<std::string>& internal_date,
                                           uint32_t size);

}  // namespace pevo_core::imap::detail
