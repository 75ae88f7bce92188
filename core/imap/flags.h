// The flags the client manages itself, the FLAGS attribute of a message read
// into MessageFlags, and the rule by which a folder's PERMANENTFLAGS decide
// whether a keyword can be stored (RFC 3501 section 7.1, PERMANENTFLAGS).
#pragma once

#include "core/ascii.h"
#include "core/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pevo_core::imap {

// In the order of their codes 0 to 6.
enum class MessageFlag : std::uint8_t {
    Seen,
    Flagged,
    Answered,
    Draft,
    Forwarded,
    MdnSent,
    Deleted,
};

std::string_view flag_name(MessageFlag flag);
// $Forwarded and $MDNSent: the two a folder may refuse to keep.
bool is_keyword_flag(MessageFlag flag);

// Empty list, "\*", or the keyword itself (ASCII case ignored) allows it.
bool permanent_flags_allow(const std::vector<std::string>& permanent_flags, std::string_view keyword);

// The IMAP names a STORE may carry, in order: keyword flags the permanent
// flags refuse are left out, a name equal to the one before it is dropped.
std::vector<std::string> allowed_flag_names(const std::vector<MessageFlag>& flags,
                                            const std::vector<std::string>& permanent_flags);
// The same names joined by one space; empty when nothing remains.
std::string flag_names_text(const std::vector<std::string>& permanent_flags, const std::vector<MessageFlag>& flags);

// One message's FLAGS (none when the FETCH had no FLAGS).
MessageFlags parse_flags(const std::vector<std::string>* flags);
inline MessageFlags parse_flags(const std::optional<std::vector<std::string>>& flags) {
    return parse_flags(flags ? &*flags : nullptr);
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix);

}  // namespace pevo_core::imap
