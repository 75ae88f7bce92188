#include "core/json_text.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>

namespace pevo_core {

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t run = 0;  // start of the bytes still to copy unchanged
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(s.substr(run));
    out += '"';
}

namespace {

// The length of the well-formed sequence at `i` (its first byte at or above
// 0x80), or 0: the ranges of the Unicode standard's table of well-formed
// byte sequences, so no overlong form, surrogate or value past U+10FFFF.
size_t utf8_sequence(std::string_view s, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = at(i);
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() - i <= need) return 0;
    for (size_t k = 1; k <= need; ++k) {
        unsigned char b = at(i + k);
        if (b < lo || b > hi) return 0;
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

// Whether one of eight bytes is not plain ASCII to copy: at or above 0x80,
// below 0x20, a quote or a backslash. Never false for such a word.
bool needs_a_look(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto below = [&](uint64_t x, uint64_t n) { return ((x - kOnes * n) & ~x & kHigh) != 0; };
    return (w & kHigh) || below(w, 0x20) || below(w ^ (kOnes * '"'), 1) || below(w ^ (kOnes * '\\'), 1);
}

}  // namespace

bool append_json_utf8_string(std::string& out, std::string_view s) {
    bool escapes = false;
    for (size_t i = 0; i < s.size();) {
        if (s.size() - i >= 8) {
            uint64_t word;
            std::memcpy(&word, s.data() + i, sizeof word);
            if (!needs_a_look(word)) {
                i += 8;
                continue;
            }
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            escapes |= c < 0x20 || c == '"' || c == '\\';
            ++i;
            continue;
        }
        size_t n = utf8_sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    if (escapes) {
        append_json_string(out, s);
    } else {
        out += '"';
        out.append(s);
        out += '"';
    }
    return true;
}

void append_json_text(std::string& out, std::string_view s) {
    if (append_json_utf8_string(out, s)) return;
    out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pevo_core
