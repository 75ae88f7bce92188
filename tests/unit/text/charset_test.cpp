// The WHATWG label table and decoders, the MIME parser's second table, and
// decode_charset / decode_utf8_or_1252 on top of them.
#include <gtest/gtest.h>

#include <string>

#include "core/charset.h"
#include "core/decode.h"
#include "core/unicode.h"

namespace {

using namespace std::string_literals;
using pevo_core::charset::decode;
using pevo_core::charset::decode_with_mime_table;
using pevo_core::charset::Encoding;
using pevo_core::charset::encoding_for_label;
using pevo_core::charset::encoding_name;
using pevo_core::decode::decode_charset;
using pevo_core::decode::decode_utf8_or_1252;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(CharsetLabels, StandardTableWhereLibrariesDiffer) {
    struct Case {
        const char* label;
        const char* name;
    } cases[] = {
        {"iso-8859-1", "windows-1252"}, {"latin1", "windows-1252"},    {"US-ASCII", "windows-1252"},
        {"gb2312", "GBK"},              {"GB_2312-80", "GBK"},          {"gb18030", "gb18030"},
        {"utf-16", "UTF-16LE"},         {"ucs-2", "UTF-16LE"},          {"unicodefffe", "UTF-16BE"},
        {" \tKOI8-R\r\n", "KOI8-R"},    {"koi8-ru", "KOI8-U"},          {"ks_c_5601-1987", "EUC-KR"},
        {"x-sjis", "Shift_JIS"},        {"big5-hkscs", "Big5"},         {"csiso2022jp", "ISO-2022-JP"},
        {"iso-2022-kr", "replacement"}, {"hz-gb-2312", "replacement"},  {"logical", "ISO-8859-8-I"},
        {"iso-8859-11", "windows-874"}, {"x-user-defined", "x-user-defined"}, {"unicode-1-1-utf-8", "UTF-8"},
        {"cp1256", "windows-1256"},     {"x-mac-ukrainian", "x-mac-cyrillic"},
    };
    for (const auto& c : cases) {
        auto e = encoding_for_label(c.label);
        ASSERT_TRUE(e) << c.label;
        EXPECT_EQ(encoding_name(*e), c.name) << c.label;
    }
    for (const char* unknown : {"", "   ", "utf-7", "iso-8859-1 x", "latin-1", "utf-32", "\xC3\xA9",
                                "a-label-much-longer-than-any-label-of-the-table"})
        EXPECT_FALSE(encoding_for_label(unknown)) << unknown;
}

TEST(CharsetDecoders, ValidText) {
    struct Case {
        Encoding encoding;
        std::string in, out;
    } cases[] = {
        {Encoding::Windows1256, "\xC7\xE1 abc", "\xD8\xA7\xD9\x84 abc"},                    // ال
        {Encoding::Windows1252, "\x80\x81\xE9", "\xE2\x82\xAC\xC2\x81\xC3\xA9"},          // € U+0081 é
        {Encoding::Iso8859_8I, "\xF9\xEC\xE5\xED", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},   // שלום
        {Encoding::Koi8R, "\xEF\xD4\xDE\xA3\xD4", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82"},
        {Encoding::Gbk, "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},                  // 你好
        {Encoding::Gb18030, "\x80\xA2\xE3", "\xE2\x82\xAC\xE2\x82\xAC"},                  // € twice
        {Encoding::Gb18030, "\x95\x32\x82\x36", "\xF0\xA0\x80\x80"},                      // U+20000
        {Encoding::Gb18030, "\x94\x39\xFC\x36", "\xF0\x9F\x98\x80"},                      // U+1F600
        {Encoding::Gb18030, "\x81\x30\x81\x30", "\xC2\x80"},                              // U+0080
        {Encoding::Big5, "\xC1\x63\xC5\xE9", "\xE7\xB9\x81\xE9\xAB\x94"},                 // 繁體
        {Encoding::Big5, "\x88\x62", "\xC3\x8A\xCC\x84"},                                 // Ê + macron
        {Encoding::EucJp, "\xA7\xD7\x8E\xB1", "\xD1\x91\xEF\xBD\xB1"},                    // ё ｱ
        {Encoding::ShiftJis, "\x95\x5C\\\x80\xB1", "\xE8\xA1\xA8\\\xC2\x80\xEF\xBD\xB1"},  // 表 \ U+0080 ｱ
        {Encoding::ShiftJis, "\xF0\x40", "\xEE\x80\x80"},                                 // private use
        {Encoding::EucKr, "\xC7\xD1\xB1\xB9\xBE\xEE", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
        {Encoding::Iso2022Jp, "\x1B$BF|K\\\x1B(B!", "\xE6\x97\xA5\xE6\x9C\xAC!"},         // 日本!
        {Encoding::Iso2022Jp, "\x1B(I1\x1B(J\\~", "\xEF\xBD\xB1\xC2\xA5\xE2\x80\xBE"},    // ｱ ¥ ‾
        {Encoding::Utf16Le, "\xFF\xFEh\0i\0"s, "\xEF\xBB\xBFhi"},                          // BOM kept
        {Encoding::Utf16Be, "\xFE\xFF\0h\0i"s, "\xEF\xBB\xBFhi"},
        {Encoding::Utf16Le, "\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
        {Encoding::XUserDefined, "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
        {Encoding::Utf8, "\xEF\xBB\xBFok", "\xEF\xBB\xBFok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.encoding, c.in), c.out) << encoding_name(c.encoding) << " " << c.in;
}

TEST(CharsetDecoders, MalformedInputFollowsTheStandard) {
    struct Case {
        Encoding encoding;
        std::string in, out;
    } cases[] = {
        // An ASCII byte after a bad lead is read again as itself.
        {Encoding::ShiftJis, "\x81 x", R + " x"},
        {Encoding::ShiftJis, "\xA0\x81", R + R},
        {Encoding::EucKr, "\xC7", R},
        {Encoding::EucKr, "\xC7\x20", R + " "},
        {Encoding::EucJp, "\x8E\x41", R + "A"},
        {Encoding::Big5, "\x81\x40", R + "@"},  // no code point there; "@" is read again
        {Encoding::Big5, "\xFF", R},
        {Encoding::Gb18030, "\x81\x30\x81", R},
        {Encoding::Gb18030, "\x81\x30\x81\x20", R + "0" + R + " "},
        {Encoding::Gb18030, "\x81\x30\x20", R + "0 "},
        {Encoding::Gb18030, "\xFF", R},
        {Encoding::Gb18030, "\x84\x31\xA5\x30", R},  // past the last range
        {Encoding::Iso2022Jp, "\x1B(B\x1B(B", R},       // two escapes in a row
        {Encoding::Iso2022Jp, "\x1B(Z", R + "(Z"},
        {Encoding::Iso2022Jp, "\x1B", R},
        {Encoding::Iso2022Jp, "\x1B$BF", R},
        {Encoding::Iso2022Jp, "\x0E", R},
        {Encoding::Utf16Le, "a", R},
        {Encoding::Utf16Le, "\x3D\xD8" "a\0"s, R + "a"},  // a lone lead surrogate
        {Encoding::Utf16Le, std::string("\x00\xDC", 2), R},
        {Encoding::Utf16Be, std::string("\xD8\x3D", 2), R},
        {Encoding::Windows1253, "\xAA", R},
        {Encoding::Utf8, "a\xFF" "b\xC3", "a" + R + "b" + R},
        {Encoding::Replacement, "anything", R},
        {Encoding::Replacement, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.encoding, c.in), c.out) << encoding_name(c.encoding) << " " << c.in;
}

TEST(CharsetDecoders, HostileBytesEveryEncoding) {
    // Every byte value in every order class, NUL included, for every decoder:
    // the output is well-formed UTF-8 and no decoder loops or overruns.
    std::string noise;
    for (int round = 0; round < 64; ++round)
        for (int b = 0; b < 256; ++b) noise += static_cast<char>((b * 37 + round * 11) & 0xFF);
    noise += "\x1B$B\x1B(\x1B";
    for (int e = 0; e <= static_cast<int>(Encoding::XUserDefined); ++e) {
        std::string out = decode(static_cast<Encoding>(e), noise);
        size_t pos = 0;
        bool valid = true;
        while (pos < out.size()) {
            size_t start = pos;
            char32_t c = pevo_core::unicode::next_scalar(out, pos);
            if (c == 0xFFFD && out.compare(start, 3, R) != 0) valid = false;
        }
        EXPECT_TRUE(valid) << encoding_name(static_cast<Encoding>(e));
    }
}

TEST(MimeTable, LabelsOutsideTheStandard) {
    EXPECT_EQ(decode_with_mime_table("utf-7", "caf+AOk-"), "caf\xC3\xA9");
    EXPECT_EQ(decode_with_mime_table("iso-2022-kr", "\x1B$)C\x0EGQ\x0F"), "\xED\x95\x9C");
    EXPECT_FALSE(decode_with_mime_table("x-no-such-charset", "abc"));
    // Labels come from mail: nothing that could name a path or a conversion
    // suffix reaches the converter.
    for (const char* label : {"../../tmp/x", "utf-8//TRANSLIT", "", "a b", "ut\xC3\xA9"})
        EXPECT_FALSE(decode_with_mime_table(label, "abc")) << label;
    // An undecodable byte becomes U+FFFD and decoding goes on.
    auto ucs = decode_with_mime_table("utf-7", "a+AOk-\xFF" "b");
    ASSERT_TRUE(ucs);
    EXPECT_EQ(*ucs, "a\xC3\xA9" + R + "b");
}

TEST(DecodeCharset, Labels) {
    const std::string cafe_1252 = "caf\xE9", cafe = "caf\xC3\xA9";
    struct Case {
        std::string bytes;
        std::optional<std::string> label;
        std::string out;
    } cases[] = {
        {cafe_1252, "\"ISO-8859-1\"", cafe},
        {cafe_1252, "utf-8", cafe},
        {cafe, std::nullopt, cafe},
        {cafe, "  \"UTF-8\" ", cafe},
        {cafe_1252, "", cafe},
        {cafe_1252, "x-unknown", cafe},
        {cafe_1252, "unknown-8bit", cafe},
        {cafe_1252, "x-no-such-charset", cafe},
        {"\xEF\xD4\xDE\xA3\xD4", " KOI8-R ", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82"},
        {"\xC4\xE3", "GB2312", "\xE4\xBD\xA0"},
        {"\xFF\xFEh\0"s, "utf-16", "\xEF\xBB\xBFh"},
        {"\x1B$)C\x0EGQ\x0F", "ISO-2022-KR", "\xED\x95\x9C"},  // the standard's replacement label
        {"caf+AOk-", "UTF-7", cafe},
        {"a\xFF", "unicode-1-1-utf-8", "a" + R},  // a strict UTF-8 label
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> label;
        if (c.label) label = *c.label;
        EXPECT_EQ(decode_charset(c.bytes, label), c.out) << c.bytes << " / " << c.label.value_or("(none)");
    }
}

TEST(Utf8Or1252, RescueRule) {
    // Ten accented letters and one stray 0xE9: still UTF-8, one U+FFFD.
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "\xC3\xA9";
    EXPECT_EQ(decode_utf8_or_1252(ten + "\xE9" + "x"), ten + R + "x");

    struct Case {
        std::string in, out;
    } cases[] = {
        {"Gr\xFC\xDF" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"caf\xE9", "caf\xC3\xA9"},                                     // a windows-1252 word, not a cut
        {"Gr\xC3\xBC\xC3\x9F" "e, caf\xC3", "Gr\xC3\xBC\xC3\x9F" "e, caf"},  // a preview cut inside é
        {"Hello \xE2\x80", "Hello "},                                   // cut inside a three-byte character
        {"\xF0\x9F\x98", ""},
        {"\xC3\xA9\xFF", "\xC3\x83\xC2\xA9\xC3\xBF"},                   // a tie goes to windows-1252
        {"plain ascii", "plain ascii"},
        {"\xEF\xBB\xBF" "bom", "\xEF\xBB\xBF" "bom"},
        {"", ""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_utf8_or_1252(c.in), c.out) << c.in;
}

}  // namespace
