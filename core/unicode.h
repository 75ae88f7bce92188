// Small UTF-8 helpers shared by the library: decoding scalar values leniently,
// the Unicode White_Space property, trimming and counting characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pevo_core::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

namespace detail {
char32_t next_multibyte_scalar(std::string_view s, size_t& pos);
bool is_non_ascii_white_space(char32_t c);
}  // namespace detail

// Decodes one scalar value at `pos` and advances it. Ill-formed sequences give
// U+FFFD and advance by the maximal subpart, as the WHATWG UTF-8 decoder does.
// ASCII, most of what mail holds, is decided here without a call.
inline char32_t next_scalar(std::string_view s, size_t& pos) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    return detail::next_multibyte_scalar(s, pos);
}

// Whether the bytes from start to end, where next_scalar gave U+FFFD, are that
// character itself rather than an ill-formed sequence.
inline bool is_true_replacement(std::string_view s, size_t start, size_t end) {
    return end - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD";
}

// The first position at or after `pos` whose byte is not ASCII, or s.size().
size_t skip_ascii(std::string_view s, size_t pos);

// Appends the UTF-8 form of a scalar value (surrogates and values past U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t c);

// True for the characters with the Unicode White_Space property.
inline bool is_white_space(char32_t c) {
    if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    return detail::is_non_ascii_white_space(c);
}

// Removes White_Space characters at both ends (input is taken as UTF-8).
std::string_view trim_white_space(std::string_view s);
std::string_view trim_white_space_start(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);

// Number of scalar values (input is taken as UTF-8).
size_t char_count(std::string_view s);

// The first n scalar values of a text, or all of it.
std::string_view take_chars(std::string_view s, size_t n);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Replaces ill-formed sequences with U+FFFD.
std::string to_valid_utf8(std::string_view s);

}  // namespace pevo_core::unicode
