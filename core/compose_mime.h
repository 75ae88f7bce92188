// The small MIME writer behind the outgoing message and the read receipt:
// header encoding (RFC 2047) and folding, transfer encodings, parts and
// boundaries. Internal to the compose module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pevo_core::compose::mime {

// 32 lower-case hex digits of a random version-4 UUID (secure system source).
std::string random_uuid_hex();

// Replaces CR, LF and the other control characters (tab excepted) by spaces,
// so that no value can end its header field and start another.
std::string no_controls(std::string_view s);

// RFC 2047 "B" encoded words of UTF-8 text, each at most 75 characters, split
// at character boundaries and joined by spaces.
std::string encoded_words(std::string_view utf8);

// An unstructured value (Subject): as written when it is plain printable ASCII
// that folds, else encoded words.
std::string unstructured_value(std::string_view text);

// A display name: an atom phrase, a quoted string, or encoded words.
std::string phrase_value(std::string_view name);

// A parameter value as a quoted string: `"` and `\` escaped.
std::string quoted(std::string_view value);

// Appends "Name: value" CRLF, folded at spaces to keep lines within 78
// characters where the value allows it (RFC 5322 section 2.2.3).
void append_header(std::string& out, std::string_view name, std::string_view value);

// One MIME entity. A multipart has children and no body.
struct Part {
    std::string content_type;  // full value without boundary: "text/plain; charset=utf-8"
    std::vector<std::pair<std::string, std::string>> headers;  // further fields, in order
    std::string transfer_encoding;  // "7bit", "8bit", "quoted-printable", "base64"; empty for multiparts
    std::string body;               // already encoded, CRLF line ends
    std::vector<Part> children;
};

// A text part with charset utf-8: 7bit when the text allows it, else quoted-printable.
// Line ends become CRLF.
Part text_part(std::string_view subtype, std::string_view text);

// A part of raw bytes in base64.
Part binary_part(std::string content_type, std::string_view bytes);

// A multipart of the given subtype; `params` are appended to the type ("; type=...").
Part multipart(std::string_view subtype, std::string params, std::vector<Part> children);

// Writes the part's header fields, the empty line and its body (multiparts
// with fresh boundaries).
void write_part(std::string& out, const Part& part);

}  // namespace pevo_core::compose::mime
