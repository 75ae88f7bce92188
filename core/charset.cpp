/*
 * Converts text in a named character set to UTF-8. encoding_for_label turns a label into an
 * Encoding, and decode picks the decoder for it; the decoders read the look-up tables and append
 * to one output string. decode_with_mime_table is a separate path that hands the label to iconv
 * through GMime. On both paths malformed input does not stop the conversion but leaves U+FFFD in
 * the text.
 */
#include "core/charset.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/ascii.h"
#include "core/charset_tables.h"
#include "core/unicode.h"

namespace pevo_core::charset {

namespace {

using unicode::append_utf8;
using unicode::kReplacement;

// encoding_name indexes this list with the enum value, so the order must be that of Encoding.
constexpr std::array<std::string_view, 40> kNames = {
    "UTF-8",        "IBM866",       "ISO-8859-2",  "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",
    "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",  "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",
    "ISO-8859-15",  "ISO-8859-16",  "KOI8-R",      "KOI8-U",       "macintosh",    "windows-874",
    "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
    "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "ISO-8859-8-I", "GBK",
    "gb18030",      "Big5",         "EUC-JP",      "ISO-2022-JP",  "Shift_JIS",    "EUC-KR",
    "replacement",  "UTF-16BE",     "UTF-16LE",    "x-user-defined",
};
// Relies on XUserDefined being the last enumerator. It catches a missing or extra name, but not
// two names in the wrong order.
static_assert(kNames.size() == static_cast<size_t>(Encoding::XUserDefined) + 1);

bool is_ascii_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Index look-ups: none (0) outside the table or where it has no code point.
char32_t index_code_point(const uint16_t* table, size_t size, size_t pointer) {
    return pointer < size ? table[pointer] : 0;
}

// `row` covers the bytes 0x80 to 0xFF, so its index runs from 0 to 127; ASCII is copied unchanged.
void decode_single_byte(const char16_t* row, std::string_view bytes, std::string& out) {
    for (unsigned char b : bytes) {
        if (b < 0x80)
            out += static_cast<char>(b);
        else
            append_utf8(out, row[b - 0x80]);
    }
}

// index gb18030 ranges code point
char32_t gb18030_ranges_code_point(uint32_t pointer) {
    // Four-byte pointers have a gap between the two blocks of ranges; 0 tells the caller that
    // there is no code point.
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
    // This one pointer is an exception that the ranges do not express.
    if (pointer == 7457) return 0xE7C7;
    const uint32_t (*ranges)[2] = tables::kGb18030Ranges;
    size_t n = tables::kGb18030RangesSize;
    // The last range whose pointer is not above ours.
    size_t lo = 0, hi = n;
    // Binary search over ranges sorted by their first pointer. `lo` stays at a range that starts
    // at or below the pointer and `hi` above it, until they are neighbours.
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if (ranges[mid][0] <= pointer)
            lo = mid;
        else
            hi = mid;
    }
    // Code points run on without holes inside a range, so the distance from its start is added to
    // its first code point.
    return ranges[lo][1] + pointer - ranges[lo][0];
}

// The decoders below follow the standard's algorithms step by step. "Restore
// byte to the queue" is a step back of the read position; every path that
// steps back has consumed more bytes than it restores, so the loop ends.

void decode_gb18030(std::string_view in, std::string& out) {
    // The bytes of an unfinished sequence. Zero means "not set", which is unambiguous because the
    // accepted values start at 0x81, 0x30 and 0x81.
    unsigned first = 0, second = 0, third = 0;
    size_t i = 0;
    while (i < in.size()) {
        unsigned b = static_cast<unsigned char>(in[i++]);
        if (third != 0) {
            if (b < 0x30 || b > 0x39) {
                // Only the first byte is given up. For 81 30 81 41 the output is U+FFFD, then "0",
                // and 81 41 is tried as a two-byte character.
                i -= 3;  // restore second, third and byte
                first = second = third = 0;
                append_utf8(out, kReplacement);
                continue;
            }
            // Mixed-radix number with 10, 126 and 10 values for the last three bytes. 90 30 81 30
            // gives 15 * 12600 = 189000, the first pointer after the gap.
            uint32_t pointer = ((first - 0x81) * (10 * 126 * 10)) + ((second - 0x30) * (10 * 126)) +
                               ((third - 0x81) * 10) + b - 0x30;
            first = second = third = 0;
            char32_t cp = gb18030_ranges_code_point(pointer);
            append_utf8(out, cp ? cp : kReplacement);
            continue;
        }
        if (second != 0) {
            if (b >= 0x81 && b <= 0xFE) {
                third = b;
                continue;
            }
            // The second byte is an ASCII digit and must come out as text, so it is read again
            // together with the current byte.
            i -= 2;  // restore second and byte
            first = second = 0;
            append_utf8(out, kReplacement);
            continue;
        }
        if (first != 0) {
            if (b >= 0x30 && b <= 0x39) {
                second = b;
                continue;
            }
            unsigned lead = first;
            first = 0;
            char32_t cp = 0;
            if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE)) {
                // 0x7F is no trail byte, and the larger offset closes that hole: 0x40 to 0x7E give
                // 0 to 62, 0x80 to 0xFE give 63 to 189, hence 190 per lead.
                unsigned offset = b < 0x7F ? 0x40 : 0x41;
                cp = index_code_point(tables::kGb18030, tables::kGb18030Size, (lead - 0x81) * 190 + (b - offset));
            }
            if (cp) {
                append_utf8(out, cp);
                continue;
            }
            // An ASCII byte after a bad lead is kept as text, so a broken character cannot swallow
            // a quote or a line end. A high byte is dropped with the lead.
            if (b < 0x80) --i;
            append_utf8(out, kReplacement);
            continue;
        }
        // A lone 0x80 is read as the euro sign, and 0xFF is the one byte that cannot start
        // anything.
        if (b < 0x80)
            out += static_cast<char>(b);
        else if (b == 0x80)
            append_utf8(out, 0x20AC);
        else if (b <= 0xFE)
            first = b;
        else
            append_utf8(out, kReplacement);
    }
    // Input that ends inside a sequence gives one U+FFFD, however many bytes were pending.
    if (first || second || third) append_utf8(out, kReplacement);
}

void decode_big5(std::string_view in, std::string& out) {
    unsigned lead = 0;
    size_t i = 0;
    while (i < in.size()) {
        unsigned b = static_cast<unsigned char>(in[i++]);
        if (lead != 0) {
            unsigned l = lead;
            lead = 0;
            if ((b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE)) {
                // Two trail blocks are joined into 157 columns: 0x40 to 0x7E give 0 to 62, 0xA1 to
                // 0xFE give 63 to 156.
                unsigned offset = b < 0x7F ? 0x40 : 0x62;
                size_t pointer = (l - 0x81) * 157 + (b - offset);
                // Four pointers stand for a letter with a combining mark.
                switch (pointer) {
                    // These need two code points, which a table entry cannot hold, so the UTF-8 is
                    // written directly. Bytes 88 62 give 7 * 157 + 34 = 1133, an E with circumflex
                    // and macron. Each `continue` goes on with the outer loop.
                    case 1133: out += "\xC3\x8A\xCC\x84"; continue;
                    case 1135: out += "\xC3\x8A\xCC\x8C"; continue;
                    case 1164: out += "\xC3\xAA\xCC\x84"; continue;
                    case 1166: out += "\xC3\xAA\xCC\x8C"; continue;
                    default: break;
                }
                char32_t cp = pointer < tables::kBig5Size ? tables::kBig5[pointer] : 0;
                if (cp) {
                    append_utf8(out, cp);
                    continue;
                }
            }
            // Reached for a trail byte out of range as well as for a pair without a table entry.
            if (b < 0x80) --i;
            append_utf8(out, kReplacement);
            continue;
        }
        if (b < 0x80)
            out += static_cast<char>(b);
        else if (b >= 0x81 && b <= 0xFE)
            lead = b;
        else
            append_utf8(out, kReplacement);
    }
    if (lead) append_utf8(out, kReplacement);
}

void decode_euc_jp(std::string_view in, std::string& out) {
    unsigned lead = 0;
    bool jis0212 = false;
    size_t i = 0;
    while (i < in.size()) {
        unsigned b = static_cast<unsigned char>(in[i++]);
        // 0x8E announces one half-width katakana: 8E B1 gives U+FF71.
        if (lead == 0x8E && b >= 0xA1 && b <= 0xDF) {
            lead = 0;
            append_utf8(out, 0xFF61 - 0xA1 + b);
            continue;
        }
        // 0x8F opens a three-byte character. The second byte takes over as lead, and the flag
        // remembers which table the third byte must use.
        if (lead == 0x8F && b >= 0xA1 && b <= 0xFE) {
            jis0212 = true;
            lead = b;
            continue;
        }
        if (lead != 0) {
            unsigned l = lead;
            lead = 0;
            char32_t cp = 0;
            // A lead still at 0x8E or 0x8F had a wrong byte after it; it fails this range test and
            // ends as an error.
            if (l >= 0xA1 && l <= 0xFE && b >= 0xA1 && b <= 0xFE) {
                size_t pointer = (l - 0xA1) * 94 + b - 0xA1;
                cp = jis0212 ? index_code_point(tables::kJis0212, tables::kJis0212Size, pointer)
                             : index_code_point(tables::kJis0208, tables::kJis0208Size, pointer);
            }
            // Cleared on success and failure alike, or the next two-byte character would be looked
            // up in JIS X 0212.
            jis0212 = false;
            if (cp) {
                append_utf8(out, cp);
                continue;
            }
            if (b < 0x80) --i;
            append_utf8(out, kReplacement);
            continue;
        }
        if (b < 0x80)
            out += static_cast<char>(b);
        else if (b == 0x8E || b == 0x8F || (b >= 0xA1 && b <= 0xFE))
            lead = b;
        else
            append_utf8(out, kReplacement);
    }
    if (lead) append_utf8(out, kReplacement);
}

void decode_iso_2022_jp(std::string_view in, std::string& out) {
    enum class State { Ascii, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };
    // output_state is the character set chosen by the last valid escape; a broken escape falls
    // back to it. output_flag is true from such an escape until the next byte of text or a broken
    // escape.
    State state = State::Ascii, output_state = State::Ascii;
    unsigned lead = 0;
    bool output_flag = false;
    size_t i = 0;
    auto error = [&] { append_utf8(out, kReplacement); };
    // Runs until the input is used up, then once more for the end of input.
    while (true) {
        bool eof = i >= in.size();
        unsigned b = eof ? 0 : static_cast<unsigned char>(in[i]);
        if (!eof) ++i;
        switch (state) {
            case State::Ascii:
            case State::Roman:
            case State::Katakana:
            case State::LeadByte:
                // The only exit. The other states answer the end of input with an error and move
                // to one of these four, so the next round returns.
                if (eof) return;
                if (b == 0x1B) {
                    state = State::EscapeStart;
                    break;
                }
                output_flag = false;
                if (state == State::Ascii) {
                    // Shift Out and Shift In are refused, as this encoding switches sets by escape
                    // sequences only.
                    if (b <= 0x7F && b != 0x0E && b != 0x0F)
                        out += static_cast<char>(b);
                    else
                        error();
                } else if (state == State::Roman) {
                    // The Roman set differs from ASCII in two places: 0x5C is the yen sign and
                    // 0x7E the overline.
                    if (b == 0x5C)
                        append_utf8(out, 0xA5);
                    else if (b == 0x7E)
                        append_utf8(out, 0x203E);
                    else if (b <= 0x7F && b != 0x0E && b != 0x0F)
                        out += static_cast<char>(b);
                    else
                        error();
                } else if (state == State::Katakana) {
                    // Seven-bit half-width katakana: 0x21 gives U+FF61 and 0x31 gives U+FF71.
                    if (b >= 0x21 && b <= 0x5F)
                        append_utf8(out, 0xFF61 - 0x21 + b);
                    else
                        error();
                } else {
                    if (b >= 0x21 && b <= 0x7E) {
                        lead = b;
                        state = State::TrailByte;
                    } else {
                        error();
                    }
                }
                break;
            case State::TrailByte:
                if (eof) {
                    state = State::LeadByte;
                    error();
                    break;  // the end of input comes round again in LeadByte
                }
                // An escape in the middle of a pair costs the pending lead byte one U+FFFD, but
                // the escape itself is still honoured.
                if (b == 0x1B) {
                    state = State::EscapeStart;
                    error();
                    break;
                }
                state = State::LeadByte;
                // A pair has 94 values per byte: 24 22 gives 3 * 94 + 1 = 283. A bad second byte
                // is used up here, not read again.
                if (b >= 0x21 && b <= 0x7E) {
                    char32_t cp = index_code_point(tables::kJis0208, tables::kJis0208Size,
                                                   (lead - 0x21) * 94 + b - 0x21);
                    if (cp)
                        append_utf8(out, cp);
                    else
                        error();
                } else {
                    error();
                }
                break;
            case State::EscapeStart:
                // The byte after ESC is held in `lead` until the third one decides which set is
                // meant.
                if (!eof && (b == 0x24 || b == 0x28)) {
                    lead = b;
                    state = State::Escape;
                    break;
                }
                // ESC alone turns into U+FFFD; the byte after it is then read as text in the
                // current set.
                if (!eof) --i;  // restore byte
                output_flag = false;
                state = output_state;
                error();
                break;
            case State::Escape: {
                unsigned l = lead;
                lead = 0;
                std::optional<State> next;
                if (!eof) {
                    if (l == 0x28 && b == 0x42)
                        next = State::Ascii;
                    else if (l == 0x28 && b == 0x4A)
                        next = State::Roman;
                    else if (l == 0x28 && b == 0x49)
                        next = State::Katakana;
                    else if (l == 0x24 && (b == 0x40 || b == 0x42))
                        next = State::LeadByte;
                }
                if (next) {
                    state = output_state = *next;
                    // An escape that follows another with no text between them adds a U+FFFD, so
                    // ESC $ B ESC ( B does not vanish from the output.
                    bool two_in_a_row = output_flag;
                    output_flag = true;
                    if (two_in_a_row) error();
                    break;
                }
                // Restore lead and byte: the lead goes out again from the
                // output state, so step back over both.
                i -= eof ? 1 : 2;
                output_flag = false;
                state = output_state;
                error();
                break;
            }
        }
    }
}

void decode_shift_jis(std::string_view in, std::string& out) {
    unsigned lead = 0;
    size_t i = 0;
    while (i < in.size()) {
        unsigned b = static_cast<unsigned char>(in[i++]);
        if (lead != 0) {
            unsigned l = lead;
            lead = 0;
            if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC)) {
                // Trail bytes skip 0x7F, giving 188 columns. Leads come in two blocks that are
                // joined: 0x81 to 0x9F give rows 0 to 30, 0xE0 to 0xFC give 31 to 59.
                unsigned offset = b < 0x7F ? 0x40 : 0x41;
                unsigned lead_offset = l < 0xA0 ? 0x81 : 0xC1;
                // 82 A0 gives 1 * 188 + 95 = 283, the same JIS X 0208 pointer as 24 22 in
                // ISO-2022-JP.
                size_t pointer = (l - lead_offset) * 188 + b - offset;
                // Leads 0xF0 to 0xF9 are user-defined characters and map straight to the private
                // use area, U+E000 to U+E757, without the table.
                if (pointer >= 8836 && pointer <= 10715) {
                    append_utf8(out, 0xE000 - 8836 + static_cast<char32_t>(pointer));
                    continue;
                }
                char32_t cp = index_code_point(tables::kJis0208, tables::kJis0208Size, pointer);
                if (cp) {
                    append_utf8(out, cp);
                    continue;
                }
            }
            if (b < 0x80) --i;
            append_utf8(out, kReplacement);
            continue;
        }
        // 0x80 stands for U+0080, which takes two bytes in UTF-8, so this branch cannot copy the
        // byte as the other decoders do for ASCII.
        if (b <= 0x80)
            append_utf8(out, b);
        else if (b >= 0xA1 && b <= 0xDF)
            append_utf8(out, 0xFF61 - 0xA1 + b);
        else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))
            lead = b;
        else
            append_utf8(out, kReplacement);
    }
    if (lead) append_utf8(out, kReplacement);
}

void decode_euc_kr(std::string_view in, std::string& out) {
    unsigned lead = 0;
    size_t i = 0;
    while (i < in.size()) {
        unsigned b = static_cast<unsigned char>(in[i++]);
        if (lead != 0) {
            unsigned l = lead;
            lead = 0;
            char32_t cp = 0;
            // One unbroken trail range of 190 columns, so no second offset is needed; pairs
            // without a character come back as 0.
            if (b >= 0x41 && b <= 0xFE)
                cp = index_code_point(tables::kEucKr, tables::kEucKrSize, (l - 0x81) * 190 + (b - 0x41));
            if (cp) {
                append_utf8(out, cp);
                continue;
            }
            if (b < 0x80) --i;
            append_utf8(out, kReplacement);
            continue;
        }
        if (b < 0x80)
            out += static_cast<char>(b);
        else if (b >= 0x81 && b <= 0xFE)
            lead = b;
        else
            append_utf8(out, kReplacement);
    }
    if (lead) append_utf8(out, kReplacement);
}

void decode_utf16(std::string_view in, bool big_endian, std::string& out) {
    // -1 marks "no byte pending" because 0 is an ordinary byte in UTF-16. For the surrogate 0 is
    // enough, as none has that value.
    int lead_byte = -1;
    char32_t lead_surrogate = 0;
    size_t i = 0;
    while (i < in.size()) {
        unsigned b = static_cast<unsigned char>(in[i++]);
        if (lead_byte < 0) {
            lead_byte = static_cast<int>(b);
            continue;
        }
        char32_t unit = big_endian ? (static_cast<char32_t>(lead_byte) << 8) + b
                                   : (static_cast<char32_t>(b) << 8) + static_cast<char32_t>(lead_byte);
        lead_byte = -1;
        if (lead_surrogate) {
            char32_t ls = lead_surrogate;
            lead_surrogate = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                append_utf8(out, 0x10000 + ((ls - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            // Only the unpaired lead surrogate is lost: D83D 0041 gives U+FFFD and "A".
            // lead_surrogate is already cleared, so the second reading cannot come back here.
            i -= 2;  // the unit is read again on its own
            append_utf8(out, kReplacement);
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead_surrogate = unit;
            continue;
        }
        // A trail surrogate without a lead is an error. A byte order mark gets no special
        // treatment and is passed on as U+FEFF.
        append_utf8(out, (unit >= 0xDC00 && unit <= 0xDFFF) ? kReplacement : unit);
    }
    // An odd last byte and an unpaired surrogate before it share one U+FFFD.
    if (lead_byte >= 0 || lead_surrogate) append_utf8(out, kReplacement);
}

}  // namespace

std::optional<Encoding> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_ws(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_ws(label.back())) label.remove_suffix(1);
    // The longest label of the table has 19 characters.
    if (label.empty() || label.size() > 40) return std::nullopt;
    // The length check above keeps the copy inside this buffer, which saves an allocation per
    // look-up.
    char buf[40];
    for (size_t k = 0; k < label.size(); ++k) buf[k] = ascii::to_lower(label[k]);
    std::string_view key(buf, label.size());
    const tables::LabelEntry* begin = tables::kLabels;
    const tables::LabelEntry* end = begin + tables::kLabelCount;
    // Needs kLabels sorted by byte value and written in lower case; an entry out of place could be
    // missed without any error.
    auto it = std::lower_bound(begin, end, key,
                               [](const tables::LabelEntry& e, std::string_view k) { return e.label < k; });
    if (it == end || std::string_view(it->label) != key) return std::nullopt;
    return it->encoding;
}

std::string_view encoding_name(Encoding encoding) { return kNames[static_cast<size_t>(encoding)]; }

// Has no failure result: whatever the bytes are, the caller gets a string, empty for empty input.
std::string decode(Encoding encoding, std::string_view bytes) {
    std::string out;
    // A first guess that spares most reallocations; the string still grows when characters need
    // more room.
    out.reserve(bytes.size() + bytes.size() / 2);
    switch (encoding) {
        case Encoding::Utf8: {
            size_t pos = 0;
            while (pos < bytes.size()) append_utf8(out, unicode::next_scalar(bytes, pos));
            break;
        }
        case Encoding::Iso8859_8I:
            // Shares the table of ISO-8859-8. Its enum value lies outside the run of single-byte
            // encodings, so the default branch would pick a wrong row.
            decode_single_byte(tables::kSingleByte[static_cast<size_t>(Encoding::Iso8859_8) - 1], bytes, out);
            break;
        // GB18030 extends GBK, so one decoder reads both.
        case Encoding::Gbk:
        case Encoding::Gb18030: decode_gb18030(bytes, out); break;
        case Encoding::Big5: decode_big5(bytes, out); break;
        case Encoding::EucJp: decode_euc_jp(bytes, out); break;
        case Encoding::Iso2022Jp: decode_iso_2022_jp(bytes, out); break;
        case Encoding::ShiftJis: decode_shift_jis(bytes, out); break;
        case Encoding::EucKr: decode_euc_kr(bytes, out); break;
        case Encoding::Replacement:
            // One U+FFFD for the whole input, nothing for none.
            if (!bytes.empty()) append_utf8(out, kReplacement);
            break;
        case Encoding::Utf16Be: decode_utf16(bytes, true, out); break;
        case Encoding::Utf16Le: decode_utf16(bytes, false, out); break;
        case Encoding::XUserDefined:
            // High bytes go to U+F780 to U+F7FF in the private use area, so each input byte can be
            // told from the result.
            for (unsigned char b : bytes) append_utf8(out, b < 0x80 ? b : 0xF780 + b - 0x80);
            break;
        default:
            // Rows start with the encoding after Utf8, hence the minus one: IBM866 has value 1 and
            // row 0. A new multi-byte encoding needs its own case, or it would index past these
            // rows.
            decode_single_byte(tables::kSingleByte[static_cast<size_t>(encoding) - 1], bytes, out);
            break;
    }
    return out;
}

namespace {

// A label reaches iconv only when it looks like a charset name (RFC 2978):
// no path separators, no "//" conversion suffixes, bounded length.
bool plausible_charset_name(std::string_view label) {
    if (label.empty() || label.size() > 40) return false;
    for (char c : label) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.' || c == ':' || c == '+';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// Returns nothing only when the label is implausible or no converter opens for it. Bad bytes do
// not make it fail.
std::optional<std::string> decode_with_mime_table(std::string_view label, std::string_view bytes) {
    if (!plausible_charset_name(label)) return std::nullopt;
    static std::once_flag init;
    // GMime must be initialised before its iconv functions are used; call_once makes that hold
    // when several threads arrive together.
    std::call_once(init, [] { g_mime_init(); });

    std::string name(label);
    iconv_t cd = g_mime_iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;

    std::string out;
    out.reserve(bytes.size() * 2 + 16);
    char buf[4096];
    // iconv takes a non-const pointer by its signature but does not write to the input.
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    while (in_left > 0) {
        char* o = buf;
        size_t o_left = sizeof buf;
        // Advances `in` and `o` and lowers both counters, so each round continues where the last
        // one stopped.
        size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        // Saved at once, as the append below may allocate and change errno.
        int err = errno;
        // Output produced before an error is valid and is kept.
        out.append(buf, static_cast<size_t>(o - buf));
        if (r != static_cast<size_t>(-1)) continue;
        // The buffer was full; the next round starts with an empty one.
        if (err == E2BIG) continue;
        // EILSEQ: a byte that does not decode; EINVAL: an unfinished sequence
        // at the end. Either way one U+FFFD and on with the next byte.
        append_utf8(out, kReplacement);
        // The unfinished bytes are all covered by that one U+FFFD. Another call would only report
        // the same error again.
        if (err == EINVAL) break;
        // Skipping a single byte lets the converter find the next character start.
        ++in;
        --in_left;
    }
    // Flush a stateful decoder's pending output.
    char* o = buf;
    size_t o_left = sizeof buf;
    iconv(cd, nullptr, nullptr, &o, &o_left);
    out.append(buf, static_cast<size_t>(o - buf));
    g_mime_iconv_close(cd);
    // iconv passes what it decodes through unchecked on some converters.
    if (!unicode::is_valid_utf8(out)) out = unicode::to_valid_utf8(out);
    return out;
}

}  // namespace pevo_core::charset
