// The judgements a message row makes from a few headers and the MIME
// structure: bulk or list mail, the sender's importance, attachments and the
// S/MIME form (RFC 8551).
#pragma once

#include "core/decode.h"
#include "core/imap/bodystructure.h"
#include "core/imap/flags.h"
#include "core/records.h"

#include <optional>
#include <string_view>
#include <vector>

namespace pevo_core::imap {

using HeaderPairs = std::vector<decode::HeaderPair>;

// Precedence bulk/list/junk, a non-empty List-Id or List-Unsubscribe, else an
// automated sender address.
bool is_bulk_message(const HeaderPairs& headers, const std::optional<Address>& sender);

// Importance, then X-Priority, then Priority; each stage reads only the first
// header of its name.
Importance importance_from_headers(const HeaderPairs& headers);

// Whether the structure holds an attachment (signatures, pictures of an HTML
// body and the top-level message itself do not count).
bool has_attachment_part(const BodyNode& node, bool inside_related, bool top_level);

std::optional<SmimeKind> smime_kind(std::string_view mime_type, const std::optional<BodyParams>& params,
                                    const std::optional<BodyParams>& disposition_params);

// The first pair of a name (ASCII case ignored), or null.
const std::string* first_header(const HeaderPairs& headers, std::string_view name);

}  // namespace pevo_core::imap
