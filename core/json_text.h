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

}  // namespace pevo_core
