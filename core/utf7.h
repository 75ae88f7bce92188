// Mailbox names on the IMAP wire are modified UTF-7 (RFC 3501 section 5.1.3);
// inside the program every folder path is ordinary UTF-8 text.
#pragma once

#include "core/imap/command.h"

#include <string>
#include <string_view>
#include <vector>

namespace pevo_core::utf7 {

// Writes a pending run of UTF-16 code units as "&" + modified base64 + "-"
// and empties the run; nothing for an empty run.
void flush_utf16_run(std::string& out, std::vector<char16_t>& run);

// The modified UTF-7 form of a name (always printable ASCII).
std::string encode_modified_utf7(std::string_view name);

// Appends the encoded name to a command as one string argument.
imap::ImapCommand& encode_mailbox_name(imap::ImapCommand& cmd, std::string_view name);

// Decodes a received name; never fails. A name without "&", or with any byte
// of 0x80 or more, is returned unchanged; an undecodable "&...-" stays as sent.
std::string decode_mailbox_name(std::string_view name);

}  // namespace pevo_core::utf7
