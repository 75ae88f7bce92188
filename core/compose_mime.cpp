#include "core/compose_mime.h"

#include "core/ascii.h"
#include "core/base64.h"
#include "core/unicode.h"

#include <openssl/rand.h>

#include <array>
#include <random>

namespace pevo_core::compose::mime {

namespace {

// RFC 5322 section 2.1.1: lines should stay within 78 characters and must stay within 998.
constexpr size_t kFoldWidth = 78;
constexpr size_t kMaxLine = 998;
// A word this long cannot be folded into a legal line, so such a value is encoded.
constexpr size_t kMaxUnfoldableWord = 900;
// RFC 2047 section 2: an encoded word is at most 75 characters; "=?UTF-8?B?" and
// "?=" take 12, leaving 63 base64 characters, which carry 45 bytes (rounded to whole groups).
constexpr size_t kEncodedWordBytes = 45;
// RFC 2045 section 6.7: encoded lines of at most 76 characters, the soft break's "=" included.
constexpr size_t kQpWidth = 76;

constexpr char kHex[] = "0123456789ABCDEF";

// Non-ASCII, control characters or something a reader would take for an encoded word.
bool needs_encoding(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80 || (c < 0x20 && c != '\t') || c == 0x7F) return true;
    return s.find("=?") != std::string_view::npos;
}

bool has_unfoldable_word(std::string_view s) {
    size_t run = 0;
    for (char c : s) {
        run = (c == ' ' || c == '\t') ? 0 : run + 1;
        if (run > kMaxUnfoldableWord) return true;
    }
    return false;
}

void fill_random(unsigned char* p, size_t n) {
    if (RAND_bytes(p, static_cast<int>(n)) == 1) return;
    // OpenSSL seeds itself from the kernel; should it still fail, std::random_device
    // reads the kernel's source (getrandom) directly on this platform.
    std::random_device rd;
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(rd());
}

// Splits text into lines at LF, dropping one CR before each LF; a final LF
// gives no empty line after it.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(pos, end - pos);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        pos = lf == std::string_view::npos ? text.size() : lf + 1;
    }
}

bool fits_7bit(std::string_view text) {
    bool ok = true;
    for_each_line(text, [&](std::string_view line) {
        if (line.size() > kMaxLine) ok = false;
        for (unsigned char c : line)
            if ((c < 0x20 && c != '\t') || c >= 0x7F) ok = false;
    });
    return ok;
}

std::string quoted_printable(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    for_each_line(text, [&](std::string_view line) {
        size_t col = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            auto c = static_cast<unsigned char>(line[i]);
            bool last = i + 1 == line.size();
            bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
            size_t width = literal ? 1 : 3;
            // Keep room for the soft break's "=" unless this is the line's last character.
            if (col + width > (last ? kQpWidth : kQpWidth - 1)) {
                out += "=\r\n";
                col = 0;
            }
            if (literal) {
                out.push_back(static_cast<char>(c));
            } else {
                out.push_back('=');
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
            }
            col += width;
        }
        out += "\r\n";
    });
    return out;
}

}  // namespace

std::string random_uuid_hex() {
    std::array<unsigned char, 16> b{};
    fill_random(b.data(), b.size());
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kLower[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char c : b) {
        out.push_back(kLower[c >> 4]);
        out.push_back(kLower[c & 15]);
    }
    return out;
}

std::string no_controls(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) ch = ' ';
    }
    return out;
}

std::string encoded_words(std::string_view utf8) {
    std::string out;
    size_t pos = 0;
    while (pos < utf8.size()) {
        size_t start = pos;
        size_t end = pos;
        while (end < utf8.size()) {
            size_t next = end;
            unicode::next_scalar(utf8, next);
            if (next - start > kEncodedWordBytes && end > start) break;
            end = next;
        }
        if (!out.empty()) out += ' ';
        out += "=?UTF-8?B?";
        base64::append(out, utf8.substr(start, end - start));
        out += "?=";
        pos = end;
    }
    return out;
}

std::string unstructured_value(std::string_view text) {
    if (needs_encoding(text) || has_unfoldable_word(text)) return encoded_words(text);
    return std::string(text);
}

std::string phrase_value(std::string_view name) {
    if (needs_encoding(name) || has_unfoldable_word(name)) return encoded_words(name);
    bool atoms = !name.empty();
    for (unsigned char c : name)
        if (!ascii::is_atext(c) && c != ' ') atoms = false;
    if (atoms && name.find("  ") == std::string_view::npos) return std::string(name);
    return quoted(name);
}

std::string quoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

void append_header(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ':';
    size_t col = name.size() + 1;
    size_t pos = 0;
    bool first = true;
    while (true) {
        size_t sp = value.find(' ', pos);
        std::string_view word = value.substr(pos, sp == std::string_view::npos ? value.npos : sp - pos);
        // The space before a word is where a line may be folded (never before
        // an empty word, which would leave a line of white space only).
        if (!first && !word.empty() && col + 1 + word.size() > kFoldWidth && col > 1) {
            out += "\r\n";
            col = 0;
        }
        out += ' ';
        out += word;
        col += 1 + word.size();
        first = false;
        if (sp == std::string_view::npos) break;
        pos = sp + 1;
    }
    out += "\r\n";
}

Part text_part(std::string_view subtype, std::string_view text) {
    Part p;
    p.content_type = "text/" + std::string(subtype) + "; charset=utf-8";
    if (fits_7bit(text)) {
        p.transfer_encoding = "7bit";
        for_each_line(text, [&](std::string_view line) {
            p.body += line;
            p.body += "\r\n";
        });
    } else {
        p.transfer_encoding = "quoted-printable";
        p.body = quoted_printable(text);
    }
    return p;
}

Part binary_part(std::string content_type, std::string_view bytes) {
    Part p;
    p.content_type = std::move(content_type);
    p.transfer_encoding = "base64";
    p.body = base64::encode_lines(bytes);
    return p;
}

Part multipart(std::string_view subtype, std::string params, std::vector<Part> children) {
    Part p;
    p.content_type = "multipart/" + std::string(subtype) + params;
    p.children = std::move(children);
    return p;
}

void write_part(std::string& out, const Part& part) {
    if (!part.children.empty()) {
        // "=_" cannot occur in quoted-printable or base64 text, and 128 random
        // bits keep the boundary out of 7bit text too.
        std::string boundary = "=_" + random_uuid_hex();
        append_header(out, "Content-Type", part.content_type + "; boundary=" + quoted(boundary));
        for (const auto& [name, value] : part.headers) append_header(out, name, value);
        out += "\r\n";
        for (const auto& child : part.children) {
            out += "--";
            out += boundary;
            out += "\r\n";
            write_part(out, child);
            // Every part ends with CRLF; this one is the boundary's own (RFC 2046
            // section 5.1.1), so a body keeps its last line break.
            out += "\r\n";
        }
        out += "--";
        out += boundary;
        out += "--\r\n";
        return;
    }
    append_header(out, "Content-Type", part.content_type);
    for (const auto& [name, value] : part.headers) append_header(out, name, value);
    append_header(out, "Content-Transfer-Encoding", part.transfer_encoding);
    out += "\r\n";
    out += part.body;
    // An empty body still gets its line, so that a following boundary's CRLF
    // does not swallow the empty line that ends the header block.
    if (part.body.empty()) out += "\r\n";
}

}  // namespace pevo_core::compose::mime
