/*
 * Turns the encoded forms found in mail back into plain values: transfer encodings, header blocks,
 * encoded words, dates and message ids. Malformed input is mostly tolerated in the text decoders,
 * which keep or skip what they cannot read, while the date parsers give no value at the first
 * deviation. The size counters follow the same steps as the decoders without producing output, so
 * a change to one side has to be made on the other too. Encoded words build on the base64 and Q
 * decoders, and join the bytes of neighbouring words before the charset is converted. The
 * functions keep no state between calls.
 */
#include "core/decode.h"

#include "core/ascii.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/charset.h"
#include "core/unicode.h"

namespace pevo_core::decode {

namespace {

// Accepts both letter cases; -1 tells callers that the byte is no hex digit, so that they can keep
// a malformed escape as text.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The steps of quoted-printable decoding, which the decoder and the size
// count share: a run of plain bytes is handed to `run` whole, each decoded
// escape or kept "=" to `byte`.
template <typename Run, typename Byte>
void walk_qp(std::string_view in, Run&& run, Byte&& byte) {
    // `i` stands at the start of a run or at an "=". Each branch moves it forward or leaves the
    // loop, so malformed input cannot stall the walk.
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        char c = in[i];
        if (c != '=') {
            // Copy the run up to the next "=" at once.
            size_t next = in.find('=', i);
            if (next == std::string_view::npos) next = n;
            run(in.substr(i, next - i));
            i = next;
            continue;
        }
        size_t left = n - i - 1;  // bytes after the "="
        if (left == 0) break;     // a truncated escape: dropped
        unsigned char a = static_cast<unsigned char>(in[i + 1]);
        if (left == 1 && a != '\n') {
            // A truncated escape or soft line break ("=C", "=\r" at the end of
            // a preview) is dropped. Any other byte cannot begin either, so
            // "50=%" keeps its "=".
            if (hex_value(a) >= 0 || a == '\r' || a == ' ' || a == '\t') break;
            byte('=');
            ++i;
            continue;
        }
        if (left >= 2) {
            // Checked before the soft break, as a hex pair can never begin one: "=3D" gives the
            // single byte "=" and moves on by three.
            int hi = hex_value(a), lo = hex_value(static_cast<unsigned char>(in[i + 2]));
            if (hi >= 0 && lo >= 0) {
                byte(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        // Soft line break: "=", spaces and tabs, then LF or CR LF.
        size_t j = i + 1;
        while (j < n && (in[j] == ' ' || in[j] == '\t')) ++j;
        // Nothing is handed out, so the lines on both sides join: "ab=", a line end and "cd" give
        // "abcd".
        if (j < n && in[j] == '\n') {
            i = j + 1;
            continue;
        }
        if (j + 1 < n && in[j] == '\r' && in[j + 1] == '\n') {
            i = j + 2;
            continue;
        }
        // Neither an escape nor a soft break: the "=" is kept and the bytes after it are read as
        // ordinary text, so "a=zz" comes out unchanged.
        byte('=');
        ++i;
    }
}

std::string decode_qp(std::string_view in) {
    std::string out;
    // Enough for the whole result, since no step writes more bytes than it reads.
    out.reserve(in.size());
    walk_qp(in, [&out](std::string_view plain) { out.append(plain); }, [&out](char c) { out += c; });
    return out;
}

// Base64 values of both alphabets; -1 for bytes that are skipped, -2 for "=".
constexpr std::array<int8_t, 256> make_base64_table() {
    std::array<int8_t, 256> t{};
    // Whatever is not set below, such as line ends, spaces and bytes above ASCII, stays marked as
    // skipped.
    for (auto& v : t) v = -1;
    for (int k = 0; k < 26; ++k) {
        t['A' + k] = static_cast<int8_t>(k);
        t['a' + k] = static_cast<int8_t>(26 + k);
    }
    for (int k = 0; k < 10; ++k) t['0' + k] = static_cast<int8_t>(52 + k);
    // The second character of each pair comes from the URL-safe alphabet, so text in either
    // alphabet, or a mix of both, decodes alike.
    t['+'] = t['-'] = 62;
    t['/'] = t['_'] = 63;
    t['='] = -2;
    return t;
}
constexpr std::array<int8_t, 256> kBase64 = make_base64_table();

}  // namespace

// Despite its name this handles each transfer encoding by its own decoder; with None the bytes are
// returned as a copy.
std::string decode_quoted_printable(std::string_view bytes, TransferEncoding encoding) {
    switch (encoding) {
        case TransferEncoding::Base64: return decode_base64_lenient(bytes);
        case TransferEncoding::QuotedPrintable: return decode_qp(bytes);
        case TransferEncoding::None: break;
    }
    return std::string(bytes);
}

// Never fails: bytes outside the alphabet are skipped and a "=" closes the current group. Decoding
// goes on after the padding, so joined pieces work: "QQ==QUI=" gives "A" and then "AB".
std::string decode_base64_lenient(std::string_view text) {
    // Sized once for the most the text can give, written through a pointer
    // and cut to what it gave: a large attachment is decoded in one pass.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    char* o = out.data();
    // Read as unsigned bytes because they index the table; a signed char above ASCII would give a
    // negative index.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    // Holds six bits for each letter of the unfinished group; `pending` is the number of those
    // letters, 0 to 3 between steps.
    uint32_t bits = 0;
    int pending = 0;
    // Writes what an incomplete group holds and starts a new one. For "QQ==" the letters are 16
    // and 16, so `bits` is 1040, and dropping the lowest four bits leaves 65, "A". The second "="
    // finds nothing pending and writes nothing.
    auto flush_group = [&] {
        // Two characters carry one byte, three carry two; one alone carries none.
        if (pending == 2) {
            *o++ = static_cast<char>((bits >> 4) & 0xFF);
        } else if (pending == 3) {
            *o++ = static_cast<char>((bits >> 10) & 0xFF);
            *o++ = static_cast<char>((bits >> 2) & 0xFF);
        }
        bits = 0;
        pending = 0;
    };
    while (p < end) {
        // Four letters in a row, the bulk of every body, give their three
        // bytes at once; anything else goes through the steps below.
        if (pending == 0) {
            while (end - p >= 4) {
                int a = kBase64[p[0]], b = kBase64[p[1]], c = kBase64[p[2]], d = kBase64[p[3]];
                // A negative value sets the sign bit of the combined number, so one test covers
                // all four letters.
                if ((a | b | c | d) < 0) break;
                uint32_t v = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                             static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(d);
                o[0] = static_cast<char>((v >> 16) & 0xFF);
                o[1] = static_cast<char>((v >> 8) & 0xFF);
                o[2] = static_cast<char>(v & 0xFF);
                o += 3;
                p += 4;
            }
            if (p == end) break;
        }
        int v = kBase64[*p++];
        // A skipped byte leaves the group open, so a line break may fall inside it: "QU", a line
        // end and "JD" still give "ABC".
        if (v == -1) continue;
        if (v == -2) {
            flush_group();
            continue;
        }
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++pending == 4) {
            *o++ = static_cast<char>((bits >> 16) & 0xFF);
            *o++ = static_cast<char>((bits >> 8) & 0xFF);
            *o++ = static_cast<char>(bits & 0xFF);
            bits = 0;
            pending = 0;
        }
    }
    // Text that ends without padding still gives its last bytes: "QUI" decodes to "AB".
    flush_group();
    // Cuts off the unused end of the buffer, which was sized for the largest possible result.
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

namespace {

// The bytes decode_qp would write, counted.
size_t qp_size(std::string_view in) {
    size_t size = 0;
    // Uses the same walk as decode_qp, so the two cannot disagree on what counts as an escape or a
    // soft break.
    walk_qp(in, [&size](std::string_view plain) { size += plain.size(); }, [&size](char) { ++size; });
    return size;
}

// decode_base64_lenient's groups counted: between one "=" and the next (or
// the ends) every four letters give three bytes, and the letters left over
// one byte fewer than their number (none for a lone letter). The letters of
// sixteen bytes without a "=" are counted at once, in vector lanes: a large
// attachment is one long run of them.
size_t base64_size(std::string_view text) {
    // Six letters, for example, make one whole group and two left over: 3 + 1 = 4 bytes. Five
    // letters give 3, because the lone one carries no full byte.
    auto group = [](size_t letters) {
        size_t rest = letters % 4;
        return letters / 4 * 3 + (rest >= 2 ? rest - 1 : 0);
    };
    using Lanes = unsigned char __attribute__((vector_size(16)));
    size_t size = 0, letters = 0;
    Lanes counts{};
    int blocks = 0;  // added into `counts` since it was emptied; a lane holds 255
    // Moves the lane counts into `letters`. It has to run before `letters` is used, or letters
    // counted in blocks would be missing from their group.
    auto empty_counts = [&] {
        for (int i = 0; i < 16; ++i) letters += counts[i];
        counts = Lanes{};
        blocks = 0;
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while (p < end) {
        if (end - p >= 16) {
            Lanes v;
            // Copied rather than read through a cast pointer, as the text may start at any
            // address.
            std::memcpy(&v, p, sizeof v);
            Lanes pad = reinterpret_cast<Lanes>(v == '=');
            // The comparison fills a lane with ones where it finds "=". Looking at the 16 lanes as
            // two 64-bit numbers tells whether there was one.
            uint64_t any[2];
            std::memcpy(any, &pad, sizeof any);
            if ((any[0] | any[1]) == 0) {
                // The lanes are unsigned, so a byte below the start of a range wraps to a large
                // number and fails the test: "0" minus "A" is 48 - 65, which becomes 239 and is
                // not below 26. The accepted characters must stay the same as in kBase64.
                auto letter = (v - 'A' < 26) | (v - 'a' < 26) | (v - '0' < 10) | (v == '+') | (v == '/') |
                              (v == '-') | (v == '_');
                // A matching lane holds all ones; masking it with 1 makes it add exactly one.
                counts += reinterpret_cast<Lanes>(letter) & 1;
                // After 255 blocks a lane may have reached 255, and one more addition would wrap
                // it to 0.
                if (++blocks == 255) empty_counts();
                p += 16;
                continue;
            }
        }
        // Taken for a block that contains "=" and for the last bytes of the text. It reads one
        // byte, then the block test is tried again from the next position.
        int v = kBase64[*p++];
        if (v == -2) {
            // A "=" ends the group as it does in the decoder, so the letters so far are turned
            // into bytes here and the count restarts.
            empty_counts();
            size += group(letters);
            letters = 0;
        } else {
            letters += v >= 0;
        }
    }
    empty_counts();
    return size + group(letters);
}

}  // namespace

// The length decode_quoted_printable would return for the same arguments, found without allocating
// the result.
size_t decoded_size(std::string_view bytes, TransferEncoding encoding) {
    switch (encoding) {
        case TransferEncoding::Base64: return base64_size(bytes);
        case TransferEncoding::QuotedPrintable: return qp_size(bytes);
        case TransferEncoding::None: break;
    }
    return bytes.size();
}

// Gives name and value pairs in the order of the block, with repeated names kept apart. Values are
// unfolded and trimmed, but encoded words in them are left undecoded.
std::vector<HeaderPair> parse_header_lines(std::string_view block) {
    std::string owned;
    std::string_view text = block;
    // Text that is not valid UTF-8 is converted first. `text` then points into `owned`, which is
    // why that string is declared outside the branch.
    if (!unicode::is_valid_utf8(block)) {
        owned = unicode::to_valid_utf8(block);
        text = owned;
    }
    std::vector<HeaderPair> headers;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Empty lines ahead of the first field are skipped; after a field, an empty line ends the
        // header block and the rest is ignored.
        if (line.empty()) {
            if (headers.empty()) continue;
            break;
        }
        // A folded line continues the previous value. Its white space shrinks to one space, so
        // "Subject: a" followed by a line "   b" gives "a b". Before the first field there is
        // nothing to continue, and the line is dropped.
        if (line[0] == ' ' || line[0] == '\t') {
            if (headers.empty()) continue;
            std::string& value = headers.back().second;
            value += ' ';
            value.append(unicode::trim_white_space(line));
            continue;
        }
        // Split at the first colon, so later ones stay in the value: "Subject: Re: x" gives "Re:
        // x". A line without a colon is no field and is skipped.
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        headers.emplace_back(std::string(unicode::trim_white_space(line.substr(0, colon))),
                             std::string(unicode::trim_white_space(line.substr(colon + 1))));
    }
    return headers;
}

// Decodes the "Q" form of RFC 2047, which differs from quoted-printable: "_" stands for a space,
// and there are no soft line breaks. A real underscore arrives as "=5F". An "=" without two hex
// digits after it is kept.
std::string decode_q_encoding(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && hex_value(static_cast<unsigned char>(text[i + 1])) >= 0 &&
                   hex_value(static_cast<unsigned char>(text[i + 2])) >= 0) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(text[i + 2])));
            // Steps over the two digits; the loop itself moves past the "=".
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// Forward searches whose start only ever moves forward. Remembering the last
// answer keeps a scan over a hostile value (thousands of "=?" that never
// close) linear instead of quadratic.
class ForwardFind {
public:
    template <typename Find>
    size_t operator()(size_t from, Find&& find) {
        // The remembered position stays right as long as it is not before `from`: a search from 10
        // that found 40 also answers one from 25, but not one from 41. "Not found" holds for each
        // later start as well. Each object must therefore serve one kind of search with starts
        // that never decrease.
        if (!valid_ || (found_ != std::string_view::npos && found_ < from)) {
            found_ = find(from);
            valid_ = true;
        }
        return found_;
    }

private:
    bool valid_ = false;
    size_t found_ = std::string_view::npos;
};

// `label` is a view into the scanned value and must not outlive it, whereas `bytes` is a decoded
// copy, still in the word's own charset.
struct EncodedWord {
    std::string_view label;  // without an RFC 2231 language suffix
    std::string bytes;
    size_t end;  // just after "?="
};

class EncodedWordScanner {
public:
    // Keeps a view, so the value must outlive the scanner.
    explicit EncodedWordScanner(std::string_view s) : s_(s) {}

    // An encoded word beginning at `at` (where s_ has "=?"), or none.
    std::optional<EncodedWord> try_at(size_t at) {
        // Expects calls with rising `at`, because the four remembered searches only move forward.
        // In "=?utf-8?Q?a_b?=" the charset begins at 2 and ends at the "?" at 7, the text runs
        // from 10 to 13, and `end` is 15 with the bytes "a b".
        size_t cs_begin = at + 2;
        size_t q1 = next_question_(cs_begin, [&](size_t f) { return s_.find('?', f); });
        if (q1 == std::string_view::npos || q1 == cs_begin) return std::nullopt;
        // An encoded word contains no white space. A space before the delimiter means that this
        // "=?" is ordinary text and the "?" belongs to something later.
        if (first_space(charset_space_, cs_begin) < q1) return std::nullopt;
        if (q1 + 2 >= s_.size() || s_[q1 + 2] != '?') return std::nullopt;
        char enc = ascii::to_lower(s_[q1 + 1]);
        if (enc != 'b' && enc != 'q') return std::nullopt;
        size_t text_begin = q1 + 3;
        // The search starts behind the third "?", so a text beginning with an escape, as in
        // "?Q?=41?=", is not taken to be closed by that "?" and the "=" of the escape.
        size_t close = next_close_(text_begin, [&](size_t f) { return s_.find("?=", f); });
        if (close == std::string_view::npos) return std::nullopt;
        if (first_space(text_space_, text_begin) < close) return std::nullopt;
        std::string_view text = s_.substr(text_begin, close - text_begin);
        std::string_view label = s_.substr(cs_begin, q1 - cs_begin);
        // Cuts the language off: "utf-8*en" becomes "utf-8".
        if (size_t star = label.find('*'); star != std::string_view::npos) label = label.substr(0, star);
        return EncodedWord{label, enc == 'b' ? decode_base64_lenient(text) : decode_q_encoding(text), close + 2};
    }

private:
    size_t first_space(ForwardFind& memo, size_t from) {
        return memo(from, [&](size_t f) {
            size_t pos = f;
            while (pos < s_.size()) {
                size_t start = pos;
                // Steps by whole characters so that white space outside ASCII is recognised too;
                // the position returned is where that character starts.
                if (unicode::is_white_space(unicode::next_scalar(s_, pos))) return start;
            }
            return std::string_view::npos;
        });
    }

    std::string_view s_;
    ForwardFind next_question_, next_close_, charset_space_, text_space_;
};

// An ISO-2022-JP word ends in ASCII (RFC 1468), so it never splits a
// character; its bytes joined to the next word's would put one escape
// sequence right after another, which the decoder reads as an error.
bool is_stateful(std::string_view label) {
    return charset::encoding_for_label(label) == charset::Encoding::Iso2022Jp;
}

}  // namespace

// Decodes the encoded words in a value and copies the rest. Bytes of neighbouring words are
// collected under `pending_label` and converted together, because some mailers split a character
// between two words: "=?utf-8?Q?=C3?= =?utf-8?Q?=A9?=" gives one "é", where converting each word
// alone would give two broken pieces.
std::string decode_encoded_words(std::string_view value) {
    if (value.find("=?") == std::string_view::npos) return std::string(value);
    EncodedWordScanner scanner(value);
    std::string out;
    out.reserve(value.size());
    std::optional<std::string> pending_label;
    std::string pending_bytes;
    size_t held_begin = 0, held_end = 0;  // white space after the pending word

    // Must run before any later text is appended, or the output would lose its order. Without a
    // pending word it does nothing.
    auto convert_pending = [&] {
        if (!pending_label) return;
        out += decode_charset(pending_bytes, std::string_view(*pending_label));
        pending_label.reset();
        pending_bytes.clear();
    };

    size_t i = 0;
    while (i < value.size()) {
        if (value[i] == '=' && i + 1 < value.size() && value[i + 1] == '?') {
            // When the scanner finds no complete word here, the "=" is copied below like any other
            // character.
            if (auto word = scanner.try_at(i)) {
                // White space between two encoded words is dropped (RFC 2047 6.2).
                if (pending_label && ascii::iequals(*pending_label, word->label) && !is_stateful(word->label)) {
                    pending_bytes += word->bytes;
                } else {
                    convert_pending();
                    pending_label = std::string(word->label);
                    pending_bytes = std::move(word->bytes);
                }
                // Restarts the held range behind this word, which discards the white space
                // collected since the previous one.
                held_begin = held_end = word->end;
                i = word->end;
                continue;
            }
        }
        size_t next = i;
        char32_t c = unicode::next_scalar(value, next);
        if (pending_label) {
            // It is not yet known whether this space separates two encoded words or stands before
            // plain text, so it is held back.
            if (unicode::is_white_space(c)) {
                held_end = next;
                i = next;
                continue;
            }
            convert_pending();
            // Plain text follows, so the held space is real and is written after the converted
            // word: "=?utf-8?Q?a?= b" gives "a b".
            out.append(value.substr(held_begin, held_end - held_begin));
            held_begin = held_end = 0;
        }
        out.append(value.substr(i, next - i));
        i = next;
    }
    // The value ended with a word still pending; white space behind it is kept.
    if (pending_label) {
        convert_pending();
        out.append(value.substr(held_begin, held_end - held_begin));
    }
    return out;
}

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// Reads 1 to max_digits decimal digits.
bool read_number(std::string_view s, size_t& pos, size_t min_digits, size_t max_digits, int& value) {
    // Stops at `max_digits` even when more digits follow, and leaves the rest to the caller's next
    // check. With the limits of 2 and 4 used here the number cannot overflow. `pos` may have moved
    // even when the result is false.
    size_t start = pos;
    value = 0;
    while (pos < s.size() && pos - start < max_digits && s[pos] >= '0' && s[pos] <= '9')
        value = value * 10 + (s[pos++] - '0');
    return pos - start >= min_digits;
}

bool expect(std::string_view s, size_t& pos, char c) {
    // Moves on when the character matches; otherwise `pos` stays as it was.
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

// Reads the form IMAP uses for INTERNALDATE. "05-Mar-2024 07:07:02 +0200" gives the instant
// 05:07:02 UTC together with the offset of 120 minutes, so the sender's local time can be
// restored. Month names match in any letter case.
std::optional<DateTime> parse_internal_date(std::string_view s) {
    using namespace std::chrono;
    size_t pos = 0;
    int day, year, hour, minute, second;
    if (!read_number(s, pos, 1, 2, day) || !expect(s, pos, '-')) return std::nullopt;
    // Makes sure that three characters are left for the month name.
    if (s.size() < pos + 3) return std::nullopt;
    int month = 0;
    for (size_t m = 0; m < kMonths.size(); ++m)
        if (ascii::iequals(s.substr(pos, 3), kMonths[m])) month = static_cast<int>(m) + 1;
    if (month == 0) return std::nullopt;
    pos += 3;
    if (!expect(s, pos, '-') || !read_number(s, pos, 4, 4, year) || !expect(s, pos, ' ')) return std::nullopt;
    if (!read_number(s, pos, 2, 2, hour) || !expect(s, pos, ':') || !read_number(s, pos, 2, 2, minute) ||
        !expect(s, pos, ':') || !read_number(s, pos, 2, 2, second) || !expect(s, pos, ' '))
        return std::nullopt;
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
    int sign = s[pos++] == '-' ? -1 : 1;
    int off_h, off_m;
    if (!read_number(s, pos, 2, 2, off_h)) return std::nullopt;
    // The colon is optional, so "+02:00" reads like "+0200".
    if (pos < s.size() && s[pos] == ':') ++pos;
    if (!read_number(s, pos, 2, 2, off_m) || pos != s.size()) return std::nullopt;
    // Second 60 is let through for leap seconds; the addition below carries 23:59:60 over to
    // 00:00:00 of the next day.
    if (off_h > 23 || off_m > 59 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                       std::chrono::day(static_cast<unsigned>(day))};
    // Refuses days the month does not have, such as 30 February.
    if (!ymd.ok()) return std::nullopt;
    minutes offset{sign * (off_h * 60 + off_m)};
    auto local = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second);
    // The offset is local time minus UTC, hence the subtraction; a negative one moves the instant
    // later.
    return DateTime{time_point_cast<seconds>(local - offset), offset};
}

// Accepts one strict form of a mail date, such as "Tue, 5 Mar 2024 07:07:02 +0200", which gives
// 05:07:02 UTC. English names must have exactly this letter case, single spaces separate the
// fields, and the weekday may be absent. Anything else gives none, including a comment after the
// offset.
std::optional<std::chrono::sys_seconds> parse_common_date(std::string_view s) {
    using namespace std::chrono;
    static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    size_t pos = 0;
    int day_name = -1;
    // The comma and space at fixed places show that a weekday was written; an unknown name there
    // is refused rather than skipped.
    if (s.size() > 5 && s[3] == ',' && s[4] == ' ') {
        for (int d = 0; d < 7; ++d)
            if (s.substr(0, 3) == kDays[d]) day_name = d;
        if (day_name < 0) return std::nullopt;
        pos = 5;
    }
    int day, year, hour, minute, second, off_h, off_m;
    if (!read_number(s, pos, 1, 2, day) || !expect(s, pos, ' ') || s.size() < pos + 4) return std::nullopt;
    unsigned month = 0;
    for (unsigned m = 0; m < 12; ++m)
        if (s.substr(pos, 3) == kMonthNames[m]) month = m + 1;
    if (month == 0) return std::nullopt;
    pos += 3;
    if (!expect(s, pos, ' ') || !read_number(s, pos, 4, 4, year) || !expect(s, pos, ' ') ||
        !read_number(s, pos, 2, 2, hour) || !expect(s, pos, ':') || !read_number(s, pos, 2, 2, minute) ||
        !expect(s, pos, ':') || !read_number(s, pos, 2, 2, second) || !expect(s, pos, ' '))
        return std::nullopt;
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
    int sign = s[pos++] == '-' ? -1 : 1;
    if (!read_number(s, pos, 2, 2, off_h) || !read_number(s, pos, 2, 2, off_m) || pos != s.size())
        return std::nullopt;
    // Stricter than parse_internal_date: second 60 is refused, and the year must lie between 1970
    // and 2999.
    if (year < 1970 || year > 2999 || hour > 23 || minute > 59 || second > 59 || off_h > 23 || off_m > 59)
        return std::nullopt;
    year_month_day ymd{std::chrono::year(year), std::chrono::month(month), std::chrono::day(static_cast<unsigned>(day))};
    if (!ymd.ok()) return std::nullopt;
    sys_days date(ymd);
    // A weekday that contradicts the date makes the text unusable. kDays starts with Sunday
    // because c_encoding counts Sunday as 0.
    if (day_name >= 0 && weekday(date).c_encoding() != static_cast<unsigned>(day_name)) return std::nullopt;
    minutes offset{sign * (off_h * 60 + off_m)};
    return time_point_cast<seconds>(date + hours(hour) + minutes(minute) + seconds(second) - offset);
}

std::optional<DateTime> parse_date_text(std::string_view text) {
    std::string unquoted = trim_quotes(unicode::trim_white_space(text));
    // Trimmed again after trim_quotes, since parse_internal_date refuses a blank before the day,
    // as in " 5-Mar-2024".
    return parse_internal_date(unicode::trim_white_space(unquoted));
}

// Strips repeated brackets as well, and trims both outside and inside them: "<< a@b >>" gives
// "a@b". When nothing remains, as with "<>", there is no id.
std::optional<std::string> bare_message_id(std::string_view text) {
    std::string_view s = unicode::trim_white_space(text);
    while (!s.empty() && s.front() == '<') s.remove_prefix(1);
    while (!s.empty() && s.back() == '>') s.remove_suffix(1);
    s = unicode::trim_white_space(s);
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

// Keeps the order and any duplicates. Text between bracketed ids is ignored, so "<a@x> and <b@y>"
// gives "a@x" and "b@y".
std::vector<std::string> parse_message_id_list(std::string_view value) {
    std::vector<std::string> ids;
    size_t pos = 0;
    while (true) {
        size_t open = value.find('<', pos);
        if (open == std::string_view::npos) break;
        size_t close = value.find('>', open + 1);
        // An id without its closing bracket ends this pass. If none was found before it, the word
        // pass below still reads "<a@x" as "a@x".
        if (close == std::string_view::npos) break;
        if (auto id = bare_message_id(value.substr(open + 1, close - open - 1))) ids.push_back(std::move(*id));
        pos = close + 1;
    }
    // One bracketed id is enough to skip the word pass, which would otherwise take ordinary words
    // for ids.
    if (!ids.empty()) return ids;
    // No bracketed id: the words of the value, as some mailers write them.
    size_t i = 0, word_begin = std::string_view::npos;
    // Runs once more at the end of the value, where `space` stays true, so that a last word with
    // nothing behind it is also stored.
    while (i <= value.size()) {
        size_t start = i;
        bool space = true;
        if (i < value.size()) space = unicode::is_white_space(unicode::next_scalar(value, i));
        else ++i;
        if (space) {
            if (word_begin != std::string_view::npos) {
                if (auto id = bare_message_id(value.substr(word_begin, start - word_begin)))
                    ids.push_back(std::move(*id));
                word_begin = std::string_view::npos;
            }
        } else if (word_begin == std::string_view::npos) {
            word_begin = start;
        }
    }
    return ids;
}

}  // namespace pevo_core::decode
