// A whole message parsed with the MIME parser: its parts, the body lists of
// the reading pane, its leaf parts numbered the IMAP way, and the fields of a
// part's Content-Type and Content-Disposition.
//
// Header look-ups in a parsed part always take the LAST header of a name; a
// look-up in a list of header pairs takes the first.
#pragma once

#include "core/records.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pevo_core::mime {

enum class BodyKind { Text, Html, Binary, InlineBinary, Message, Multipart };

struct ParsedHeader {
    std::string name;
    std::string raw_value;  // as in the message: folded, not decoded
};

struct ParsedMessage;

// A Content-Type or Content-Disposition value as read: the type (the
// disposition's word) and subtype in lower case, the parameters as written.
struct ContentTypeValue {
    std::string type;
    std::string subtype;  // may be empty
    std::vector<std::pair<std::string, std::string>> params;
    // Read straight from a value of the plainest form: its parameters are
    // those written, each name once, none in an RFC 2231 or RFC 2047 form.
    bool plain = false;
};

struct ParsedPart {
    std::vector<ParsedHeader> headers;
    BodyKind kind = BodyKind::Binary;
    std::string body;  // Text and Html: decoded text; Binary kinds: decoded bytes unless `in_place`
    std::vector<size_t> children;            // Multipart: part indices
    std::shared_ptr<ParsedMessage> message;  // Message: the enclosed message

    // The last header of the name (ASCII case ignored), or null.
    const ParsedHeader* header(std::string_view name) const;

    // The last Content-Type and Content-Disposition, read once on first use:
    // several steps look at a part's type, and each reading builds the
    // parser's objects anew.
    mutable std::optional<std::optional<ContentTypeValue>> content_type_read, disposition_read;

    // A binary part read where it lies in the message's `raw`: its content
    // still in its transfer encoding, decoded only when its bytes are asked
    // for (saving, opening, a picture shown in the body); `size` is the
    // length decoding gives.
    struct InPlace {
        size_t offset = 0;
        size_t length = 0;
        TransferEncoding encoding = TransferEncoding::None;
        size_t size = 0;
    };
    std::optional<InPlace> in_place;
};

struct ParsedMessage {
    std::vector<ParsedPart> parts;  // [0] is the top-level part
    std::vector<size_t> html_body;
    std::vector<size_t> text_body;
    std::string raw;
    // Parts past kMaxParts, counted by their delimiter lines and not read.
    size_t parts_left_out = 0;
};

// The MIME parts a message is read into at most: the parser's objects for one
// part cost kilobytes, so tens of thousands of tiny parts would cost
// gigabytes. From the delimiter that would open one more part on, the rest of
// the message is left unparsed and is not described.
inline constexpr size_t kMaxParts = 2000;

// Bytes with no header block are read as a text/plain body without headers.
std::optional<ParsedMessage> parse_message(std::string_view raw);
// Parses bytes the message then keeps as its `raw`. The parser reads them in
// place, so a large message is held once while its parts are taken out.
std::optional<ParsedMessage> parse_taking(std::string raw);

struct PartLeaf {
    size_t index = 0;
    std::string id;
};
std::vector<PartLeaf> number_parsed_parts(const ParsedMessage& message);

// A part's bytes: a text's decoded text, a binary part's content with its
// transfer encoding undone. `part` is one of `message`'s parts.
std::string part_bytes(const ParsedMessage& message, const ParsedPart& part);
// Their length, without decoding them.
size_t part_size(const ParsedPart& part);

std::string mime_type_of_part(const ParsedPart& part);
const std::optional<ContentTypeValue>& content_type_of(const ParsedPart& part);
const std::optional<ContentTypeValue>& disposition_of(const ParsedPart& part);
// The parameter of exactly this name (case kept), or null.
const std::string* exact_param(const std::optional<ContentTypeValue>& ct, std::string_view name);

// RFC 2045 section 5.1: any ASCII printable except SPACE and tspecials.
bool is_token_char(char c);

}  // namespace pevo_core::mime
