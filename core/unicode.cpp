#include "core/unicode.h"

namespace pevo_core::unicode {

char32_t next_scalar(std::string_view s, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    size_t need;
    char32_t c;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;
        return kReplacement;
    }
    size_t i = pos + 1;
    for (size_t k = 0; k < need; ++k, ++i) {
        if (i >= s.size()) {
            pos = i;
            return kReplacement;
        }
        unsigned char b = byte(i);
        if (b < lo || b > hi) {
            pos = i;
            return kReplacement;
        }
        lo = 0x80;
        hi = 0xBF;
        c = (c << 6) | (b & 0x3F);
    }
    pos = i;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space_start(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        size_t next = pos;
        if (!is_white_space(next_scalar(s, next))) break;
        pos = next;
    }
    return s.substr(pos);
}

std::string_view trim_white_space_end(std::string_view s) {
    // Walk forward, remembering where the last non-space character ended.
    size_t pos = 0, keep = 0;
    while (pos < s.size()) {
        char32_t c = next_scalar(s, pos);
        if (!is_white_space(c)) keep = pos;
    }
    return s.substr(0, keep);
}

std::string_view trim_white_space(std::string_view s) { return trim_white_space_end(trim_white_space_start(s)); }

size_t char_count(std::string_view s) {
    size_t n = 0, pos = 0;
    while (pos < s.size()) {
        next_scalar(s, pos);
        ++n;
    }
    return n;
}

std::string_view take_chars(std::string_view s, size_t n) {
    size_t pos = 0;
    for (size_t k = 0; k < n && pos < s.size(); ++k) next_scalar(s, pos);
    return s.substr(0, pos);
}

bool is_valid_utf8(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        size_t start = pos;
        char32_t c = next_scalar(s, pos);
        if (c == kReplacement && !(pos - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) append_utf8(out, next_scalar(s, pos));
    return out;
}

}  // namespace pevo_core::unicode
