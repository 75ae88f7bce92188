/*
 * Turns arbitrary text into a single file name: characters are filtered first, then the ends are
 * trimmed, the length is limited and device names get a prefix. The order matters, since cutting
 * can leave a dot or space at the end, so the last trim runs after the cut.
 */
#include "app/store/file_names.h"

#include "core/unicode.h"

namespace ovelta_lib {

namespace u = pevo_core::unicode;

namespace {

bool is_bidi_control(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
           c == 0x061C;
}

bool is_replaced(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return true;
        default:
            return false;
    }
}

// Device names that Windows file systems refuse whatever their extension.
bool is_reserved_device(std::string_view stem) {
    std::string upper;
    for (char c : stem) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
           upper[3] <= '9';
}

}  // namespace

std::string clean_file_name(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        char32_t c = u::next_scalar(text, pos);
        // Dropped, not replaced: these marks are invisible and can make a name display in another
        // order than it is stored.
        if (is_bidi_control(c)) continue;
        u::append_utf8(s, is_replaced(c) ? U'_' : c);
    }

    std::string out(u::trim_white_space(s));
    size_t dots = out.find_first_not_of('.');
    // A name of dots alone, such as "..", becomes empty here and ends as the fallback name.
    out.erase(0, dots == std::string::npos ? out.size() : dots);

    if (u::char_count(out) > kMaxFileNameChars) {
        size_t dot = out.rfind('.');
        size_t ext_chars = dot == std::string::npos ? 0 : u::char_count(std::string_view(out).substr(dot + 1));
        if (dot != std::string::npos && ext_chars <= 15) {
            std::string ext = out.substr(dot + 1);
            // The dot and the extension count towards the limit: 200 characters before ".pdf" keep
            // 180 - 1 - 3 = 176 of them.
            std::string head(u::take_chars(std::string_view(out).substr(0, dot), kMaxFileNameChars - 1 - ext_chars));
            out = head + "." + ext;
        } else {
            out = std::string(u::take_chars(out, kMaxFileNameChars));
        }
    }

    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out.empty()) return "attachment";

    std::string_view stem = out;
    if (auto dot = stem.find('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
    // "con .txt" gives the stem "con ", which must lose its space to match; the result is "_con
    // .txt".
    stem = u::trim_white_space_end(stem);
    if (!stem.empty() && is_reserved_device(stem)) out.insert(0, "_");
    return out;
}

}  // namespace ovelta_lib
