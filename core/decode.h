// Decoding received mail: transfer encodings of bodies, header blocks, RFC 2047
// encoded words, IMAP internal dates, Message-ID lists, and the text helpers of
// message lists (charset decoding with the windows-1252 rescue, previews,
// character references, file names).
//
// Every function is lenient: damaged or truncated input (a preview cut after
// 2048 bytes, a broken encoded word, a wrong charset label) gives the best text
// it can, with U+FFFD where bytes cannot be decoded. Nothing here fails.
// Texts are UTF-8; byte strings are std::string.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.h"

namespace pevo_core::decode {

// ---- Bodies -------------------------------------------------------------

// Undoes a part's content transfer encoding: base64 goes to
// decode_base64_lenient, quoted-printable (RFC 2045 6.7) is decoded here,
// anything else is copied unchanged.
std::string decode_quoted_printable(std::string_view bytes, TransferEncoding encoding);

// Base64 in either alphabet (RFC 4648 4 and 5) at once; every other byte is
// skipped; "=" ends a group, so texts written one after another all decode.
std::string decode_base64_lenient(std::string_view text);

// The length decode_quoted_printable gives for these bytes, counted without
// building them: an attachment's size is reported long before (and mostly
// without) its bytes being asked for.
size_t decoded_size(std::string_view bytes, TransferEncoding encoding);

// ---- Headers ------------------------------------------------------------

using HeaderPair = std::pair<std::string, std::string>;

// Splits a raw header block into (name, value) pairs in order, unfolding
// continuation lines (RFC 5322 2.2.3). Bytes that are not UTF-8 become U+FFFD.
std::vector<HeaderPair> parse_header_lines(std::string_view block);

// Decodes the RFC 2047 encoded words of a header value. Adjacent words of one
// charset are joined before their charset is decoded, so a character split
// across two words survives.
std::string decode_encoded_words(std::string_view value);

// The text of a Q-encoded word to bytes (RFC 2047 4.2).
std::string decode_q_encoding(std::string_view text);

// ---- Dates and ids --------------------------------------------------------

// A date and time as written, with its UTC offset.
struct DateTime {
    std::chrono::sys_seconds utc;  // the instant
    std::chrono::minutes offset;   // local time minus UTC

    bool operator==(const DateTime&) const = default;
};

// The IMAP INTERNALDATE form (RFC 3501 date-time without its quotes):
// "07-Mar-2024 10:15:00 +0100". The whole text must match.
std::optional<DateTime> parse_internal_date(std::string_view text);

// A date text as the server sends it: white space and double quotes around it
// are removed first.
std::optional<DateTime> parse_date_text(std::string_view text);

// The one form of an RFC 5322 Date field that nearly every mailer writes,
// "Tue, 3 Jun 2025 10:00:00 +0200" (the day name may be left out), between
// spaces or tabs, and nothing else: no comment, no obsolete zone name, no
// two-digit year, a day name that is the date's own, a year from 1970 to
// 2999. Anything else is none, for the full date reader to take; what this
// accepts it reads to the same instant.
std::optional<std::chrono::sys_seconds> parse_common_date(std::string_view text);

// The Message-IDs of a References or In-Reply-To value, bare, in order.
std::vector<std::string> parse_message_id_list(std::string_view value);

// A Message-ID without white space and angle brackets around it; none when
// nothing is left.
std::optional<std::string> bare_message_id(std::string_view text);

// ---- Character sets and text cleaning -------------------------------------

// Bytes in a declared charset (a label such as "ISO-8859-1", or none) to text.
std::string decode_charset(std::string_view bytes, std::optional<std::string_view> label);

// UTF-8 when the bytes look like UTF-8, windows-1252 when they do not.
std::string decode_utf8_or_1252(std::string_view bytes);

// True for no-reply and mailer-daemon addresses.
bool is_automated_sender(std::string_view address);

// The preview text of a message list row: invisible characters removed, white
// space collapsed, at most kPreviewChars characters.
inline constexpr size_t kPreviewChars = 180;
std::string strip_invisible_chars(std::string_view text);

// Appends `input` to `out` with HTML character references replaced (numeric
// ones and a small set of names).
void decode_html_entities(std::string& out, std::string_view input);

// A file name made from a text (an attachment name, a subject) that every file
// system accepts; at most kMaxFileNameChars characters; possibly empty.
inline constexpr size_t kMaxFileNameChars = 200;
std::string safe_file_name(std::string_view text);

// The first n characters (not bytes) of a text.
std::string first_chars(std::string_view text, size_t n);

// Every run of white space made one space, none at either end.
std::string collapse_whitespace(std::string_view text);

// The text without any double quotes at its start and end.
std::string trim_quotes(std::string_view text);

}  // namespace pevo_core::decode
