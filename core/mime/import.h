// What an import of mail files reads of a message before it is stored.
#pragma once

#include "core/mime/message.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pevo_core::mime {

// The note for an imported file that is not a message.
std::string check_is_mail(std::string_view bytes);
std::optional<std::string> received_header_value(const ParsedMessage& message);

// What an import reads of a message, from its header block alone (the last
// header of each name): whether it looks like mail (an address in From, To
// or Cc, a Subject or Message-ID with text, a Date that is a date-time, or
// failing all these a Received header), the decoded Subject and the Date.
struct ImportHeaders {
    bool is_mail = false;
    std::string subject;
    std::optional<std::chrono::sys_seconds> date;
};
ImportHeaders read_import_headers(std::string_view raw);

}  // namespace pevo_core::mime
