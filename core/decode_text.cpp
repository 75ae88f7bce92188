// Character sets and the small text functions of message lists and files.
#include <algorithm>
#include <array>
#include <cstdint>

#include "core/charset.h"
#include "core/decode.h"
#include "core/unicode.h"

namespace pevo_core::decode {

namespace {

using unicode::append_utf8;
using unicode::is_true_replacement;
using unicode::kReplacement;
using unicode::next_scalar;

// Lengths of the UTF-8 sequence a lead byte begins, 0 for bytes that begin none.
size_t utf8_sequence_length(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// Whether `tail` is the start of a well-formed sequence that the end cut off.
bool is_unfinished_sequence(std::string_view tail) {
    if (tail.empty()) return false;
    size_t need = utf8_sequence_length(static_cast<unsigned char>(tail[0]));
    if (need == 0 || tail.size() >= need) return false;
    size_t pos = 0;
    // next_scalar stops at the first byte that cannot continue; it reaches
    // the end only when every byte after the lead fits.
    return next_scalar(tail, pos) == kReplacement && pos == tail.size();
}

// The end of the run of ASCII that is not white space from `pos`, at most `limit`.
size_t visible_ascii_end(std::string_view text, size_t pos, size_t limit) {
    limit = std::min(limit, text.size());
    while (pos < limit) {
        unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b >= 0x80 || b == ' ' || (b >= 0x09 && b <= 0x0D)) break;
        ++pos;
    }
    return pos;
}

}  // namespace

std::string decode_utf8_or_1252(std::string_view bytes) {
    // Find the first ill-formed sequence, noting whether any non-ASCII
    // character came before it.
    size_t pos = 0, bad = std::string_view::npos;
    bool non_ascii_before = false;
    while ((pos = unicode::skip_ascii(bytes, pos)) < bytes.size()) {
        size_t start = pos;
        char32_t c = next_scalar(bytes, pos);
        if (c == kReplacement && !is_true_replacement(bytes, start, pos)) {
            bad = start;
            break;
        }
        if (c >= 0x80) non_ascii_before = true;
    }
    if (bad == std::string_view::npos) return std::string(bytes);

    // A preview cut inside its last character loses that character. A lone
    // lead byte at the end counts as such a cut only when the text has shown
    // itself to be UTF-8 before it: "caf\xE9" is windows-1252 "café", not a
    // truncated "caf".
    std::string_view tail = bytes.substr(bad);
    if (is_unfinished_sequence(tail) && (tail.size() >= 2 || non_ascii_before))
        return std::string(bytes.substr(0, bad));

    std::string text;
    text.reserve(bytes.size() + 16);
    size_t replaced = 0, good = 0;
    pos = 0;
    while (pos < bytes.size()) {
        char32_t c = next_scalar(bytes, pos);
        if (c == kReplacement)
            ++replaced;
        else if (c >= 0x80)
            ++good;
        append_utf8(text, c);
    }
    if (good > replaced) return text;
    return charset::decode(charset::Encoding::Windows1252, bytes);
}

std::string decode_charset(std::string_view bytes, std::optional<std::string_view> label) {
    if (!label) return decode_utf8_or_1252(bytes);
    std::string name = trim_quotes(unicode::trim_white_space(*label));
    if (name.empty()) return decode_utf8_or_1252(bytes);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Mail declares UTF-8 and ASCII for text that is neither often enough
    // that these take the rescue rule rather than a strict decoder.
    if (name == "utf8" || name == "utf-8" || name == "ascii" || name == "us-ascii" || name == "x-unknown" ||
        name == "unknown-8bit")
        return decode_utf8_or_1252(bytes);
    if (auto encoding = charset::encoding_for_label(name); encoding && *encoding != charset::Encoding::Replacement)
        return charset::decode(*encoding, bytes);
    if (auto text = charset::decode_with_mime_table(name, bytes)) return std::move(*text);
    return decode_utf8_or_1252(bytes);
}

bool is_automated_sender(std::string_view address) {
    std::string_view local = address.substr(0, address.find('@'));
    std::string key;
    for (char c : local) {
        if (c >= 'A' && c <= 'Z')
            key += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            key += c;
    }
    return key.find("noreply") != std::string::npos || key.find("donotreply") != std::string::npos ||
           key == "mailerdaemon";
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool gap = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t c = next_scalar(text, pos);
        if (unicode::is_white_space(c)) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        if (c < 0x80) pos = visible_ascii_end(text, pos, text.size());
        if (c == kReplacement && !is_true_replacement(text, start, pos))
            append_utf8(out, c);
        else
            out.append(text.substr(start, pos - start));
    }
    return out;
}

std::string strip_invisible_chars(std::string_view text) {
    // One pass over the text, ending at the last character kept: a preview is
    // made of up to a few KiB of body for 180 characters. Removing the
    // invisible characters, collapsing white space and cutting at
    // kPreviewChars are done together; an invisible character between two
    // white spaces still leaves one gap.
    std::string out;
    out.reserve(std::min(text.size(), kPreviewChars * 4));
    size_t chars = 0;
    bool gap = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        unsigned char b = static_cast<unsigned char>(text[pos]);
        char32_t c;
        if (b < 0x80) {
            ++pos;
            if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
                gap = true;
                continue;
            }
            c = b;
        } else {
            c = next_scalar(text, pos);
            // Ill-formed bytes come back as U+FFFD and go with the true one.
            if ((c >= 0x200B && c <= 0x200F) || c == 0xFEFF || c == kReplacement || c == 0x00AD || c == 0x034F)
                continue;
            if (unicode::is_white_space(c)) {
                gap = true;
                continue;
            }
        }
        if (gap && !out.empty()) {
            if (chars == kPreviewChars) break;
            out += ' ';
            ++chars;
        }
        gap = false;
        if (chars == kPreviewChars) {
            // The 180th character was the gap's space: a preview never ends in one.
            if (!out.empty() && out.back() == ' ') out.pop_back();
            break;
        }
        if (c < 0x80) {
            // The rest of a run of visible ASCII goes at once, as far as the limit allows.
            pos = visible_ascii_end(text, pos, start + (kPreviewChars - chars));
            chars += pos - start;
        } else {
            ++chars;
        }
        out.append(text.substr(start, pos - start));
    }
    return out;
}

namespace {

struct NamedReference {
    std::string_view name;
    char32_t character;
};

constexpr std::array<NamedReference, 27> kNamedReferences = {{
    {"lt", '<'},        {"gt", '>'},        {"amp", '&'},       {"quot", '"'},      {"apos", 0x27},
    {"nbsp", 0x20},     {"zwj", 0x200D},    {"bull", 0x2022},   {"mdash", 0x2014},  {"zwnj", 0x200C},
    {"lrm", 0x200E},    {"rlm", 0x200F},    {"shy", 0x00AD},    {"reg", 0x00AE},    {"copy", 0x00A9},
    {"trade", 0x2122},  {"euro", 0x20AC},   {"hellip", 0x2026}, {"ndash", 0x2013},  {"laquo", 0x00AB},
    {"raquo", 0x00BB},  {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"ldquo", 0x201C},  {"rdquo", 0x201D},
    {"pound", 0x00A3},  {"middot", 0x00B7},
}};

// The digits of a numeric reference as an unsigned 32-bit number: one
// leading "+" allowed, nothing else but digits of the radix.
std::optional<uint32_t> parse_u32(std::string_view digits, unsigned radix) {
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (radix == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (radix == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * radix + d;
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::optional<char32_t> reference_character(std::string_view name) {
    if (name[0] != '#') {
        for (const auto& r : kNamedReferences)
            if (r.name == name) return r.character;
        return std::nullopt;
    }
    std::optional<uint32_t> value;
    if (name.size() >= 2 && (name[1] == 'x' || name[1] == 'X'))
        value = parse_u32(name.substr(2), 16);
    else
        value = parse_u32(name.substr(1), 10);
    if (!value || *value >= 0x110000 || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(*value);
}

}  // namespace

void decode_html_entities(std::string& out, std::string_view input) {
    size_t amp = input.find('&');
    if (amp == std::string_view::npos) {
        out.append(input);
        return;
    }
    out.reserve(out.size() + input.size());
    size_t pos = 0;
    // The next ";" is remembered: a text full of "&" without any ";" is
    // scanned once, not once per "&".
    size_t semi = input.find(';', amp);
    while (amp != std::string_view::npos) {
        out.append(input.substr(pos, amp - pos));
        if (semi != std::string_view::npos && semi <= amp) semi = input.find(';', amp + 1);
        bool replaced = false;
        if (semi != std::string_view::npos) {
            size_t len = semi - amp - 1;
            if (len >= 1 && len <= 10) {
                if (auto c = reference_character(input.substr(amp + 1, len))) {
                    append_utf8(out, *c);
                    pos = semi + 1;
                    replaced = true;
                }
            }
        }
        if (!replaced) {
            out += '&';
            pos = amp + 1;
        }
        amp = input.find('&', pos);
    }
    out.append(input.substr(pos));
}

namespace {

// Visible ASCII that a file name keeps as it is.
bool is_kept_name_char(char c) {
    switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return false;
        default: return c > 0x20 && c < 0x7F;
    }
}

}  // namespace

std::string safe_file_name(std::string_view text) {
    std::string name;
    // Most names have nothing to map and no white space to collapse.
    if (std::all_of(text.begin(), text.end(), is_kept_name_char)) {
        name = std::string(text);
    } else {
        std::string mapped;
        mapped.reserve(text.size());
        size_t pos = 0;
        while (pos < text.size()) {
            char32_t c = next_scalar(text, pos);
            if (unicode::is_white_space(c)) {
                mapped += ' ';
                continue;
            }
            if (c > 0x20 && c < 0x7F && !is_kept_name_char(static_cast<char>(c))) {
                mapped += '_';
                continue;
            }
            if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
                mapped += '_';
                continue;
            }
            append_utf8(mapped, c);
        }
        name = collapse_whitespace(mapped);
    }
    if (!name.empty() && name[0] == '.') {
        size_t dots = name.find_first_not_of('.');
        if (dots == std::string::npos)
            name = "_";
        else
            name.replace(0, dots, 1, '_');
    }
    if (unicode::char_count(name) <= kMaxFileNameChars) return name;
    size_t last_dot = name.rfind('.');
    if (last_dot != std::string::npos) {
        std::string_view ext = std::string_view(name).substr(last_dot + 1);
        size_t ext_chars = unicode::char_count(ext);
        if (ext_chars <= 10) {
            std::string out(unicode::take_chars(name, kMaxFileNameChars - 1 - ext_chars));
            out += '.';
            out.append(ext);
            return out;
        }
    }
    return std::string(unicode::take_chars(name, kMaxFileNameChars));
}

std::string first_chars(std::string_view text, size_t n) { return std::string(unicode::take_chars(text, n)); }

std::string trim_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace pevo_core::decode
