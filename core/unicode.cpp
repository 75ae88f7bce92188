#include "core/unicode.h"

#include <cstring>

namespace pevo_core::unicode {

char32_t detail::next_multibyte_scalar(std::string_view s, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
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

size_t skip_ascii(std::string_view s, size_t pos) {
    // Eight bytes at a time while none has its high bit set.
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    while (s.size() - pos >= 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + pos, sizeof word);
        if (word & kHighBits) break;
        pos += 8;
    }
    while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
    return pos;
}

bool detail::is_non_ascii_white_space(char32_t c) {
    switch (c) {
        case 0x85: case 0xA0:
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
    // From the end, one character at a time. A forward decode starts a
    // character at every byte that is not a continuation byte, so the last
    // one begins at the last such byte; a white space character is at most
    // three bytes, and it counts only when it ends exactly at the end.
    while (!s.empty()) {
        unsigned char last = static_cast<unsigned char>(s.back());
        if (last < 0x80) {
            if (!is_white_space(last)) break;
            s.remove_suffix(1);
            continue;
        }
        size_t lead = s.size() - 1;
        while (lead > 0 && s.size() - lead < 3 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
        size_t pos = lead;
        char32_t c = next_scalar(s, pos);
        if (pos != s.size() || !is_white_space(c)) break;
        s.remove_suffix(s.size() - lead);
    }
    return s;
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
    while ((pos = skip_ascii(s, pos)) < s.size()) {
        size_t start = pos;
        char32_t c = next_scalar(s, pos);
        if (c == kReplacement && !is_true_replacement(s, start, pos)) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view s) {
    // Well-formed runs are copied as they are: each scalar has one UTF-8
    // form, so decoding and encoding it again would give the same bytes.
    std::string out;
    out.reserve(s.size());
    size_t pos = 0, run = 0;
    while ((pos = skip_ascii(s, pos)) < s.size()) {
        size_t start = pos;
        char32_t c = next_scalar(s, pos);
        if (c != kReplacement || is_true_replacement(s, start, pos)) continue;
        out.append(s.substr(run, start - run));
        append_utf8(out, kReplacement);
        run = pos;
    }
    out.append(s.substr(run));
    return out;
}

}  // namespace pevo_core::unicode
