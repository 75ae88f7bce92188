// Standard padded base64 (RFC 4648 section 4), the one writer for every
// protocol and format that sends bytes as base64.
#pragma once

#include <string>
#include <string_view>

namespace pevo_core::base64 {

// The encoded length of `bytes` bytes, padding included.
constexpr size_t encoded_size(size_t bytes) { return 4 * ((bytes + 2) / 3); }

// Appends the padded base64 of some bytes, on one line.
void append(std::string& out, std::string_view bytes);

// The padded base64 of some bytes, on one line.
std::string encode(std::string_view bytes);

// The body form of RFC 2045: lines of 76 characters, each ending in CRLF.
std::string encode_lines(std::string_view bytes);

}  // namespace pevo_core::base64
