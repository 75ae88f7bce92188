// JSON string literals written byte for byte, for the files and documents whose
// exact bytes we fix ourselves (key order, one form of every escape).
#pragma once

#include <string>
#include <string_view>

namespace pevo_core {

// Appends `s` as a quoted JSON string: quote, backslash and the control
// characters escaped (\b \t \n \f \r, else \u00XX), every other byte copied,
// so UTF-8 text stays UTF-8.
void append_json_string(std::string& out, std::string_view s);

// The same for text that must be well-formed UTF-8, checked in the same pass:
// false, with nothing appended, when it is not. For such text the bytes are
// those of the JSON library's own writer.
bool append_json_utf8_string(std::string& out, std::string_view s);

// A string value as the channel writes it: well-formed UTF-8 through
// append_json_utf8_string, anything else through the JSON library's own
// writer, which puts U+FFFD in place of what it cannot read.
void append_json_text(std::string& out, std::string_view s);

}  // namespace pevo_core
