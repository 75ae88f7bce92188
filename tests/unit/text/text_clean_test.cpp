// Automated senders, previews, character references, file names and the
// small text helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/decode.h"
#include "core/unicode.h"

namespace {

using namespace pevo_core::decode;
using pevo_core::unicode::char_count;

TEST(AutomatedSender, Table) {
    for (const char* yes : {"No-Reply@example.com", "do_not_reply@x.org", "MAILER-DAEMON@mx.example",
                            "noreply", "billing.noreply+tag@x", "DoNotReply@x", "no.reply@x"})
        EXPECT_TRUE(is_automated_sender(yes)) << yes;
    for (const char* no : {"reply@x", "mailer@x", "mailer-daemon-2@x", "someone@noreply.example", "", "@noreply"})
        EXPECT_FALSE(is_automated_sender(no)) << no;
}

TEST(Preview, InvisibleCharactersAndWhiteSpace) {
    EXPECT_EQ(strip_invisible_chars("a\u200Db\u00ADc\u200B\u200E\u200F\uFEFF\u034F\uFFFDd"), "abcd");
    EXPECT_EQ(strip_invisible_chars("a  \n\t b"), "a b");
    EXPECT_EQ(strip_invisible_chars("  \u00A0lead and trail\u3000 "), "lead and trail");
    // An invisible character vanishes without leaving a space, so only the real space remains.
    EXPECT_EQ(strip_invisible_chars("a\u200B b"), "a b");
    EXPECT_EQ(strip_invisible_chars(""), "");
    EXPECT_EQ(strip_invisible_chars(std::string("bad\xC3", 4)), "bad");  // a cut character is U+FFFD, removed
}

TEST(Preview, CutAt180Characters) {
    std::string long_text;
    // 300 characters make 600 bytes; a cut at 180 bytes would leave only 90 characters.
    for (int i = 0; i < 300; ++i) long_text += "\xD8\xA8";  // ب, two bytes each: characters, not bytes
    std::string p = strip_invisible_chars(long_text);
    EXPECT_EQ(char_count(p), 180u);

    std::string spaced(179, 'x');
    spaced += " tail of the text that is cut off";
    p = strip_invisible_chars(spaced);
    EXPECT_EQ(p, std::string(179, 'x'));  // the 180th character was a space

    std::string exact(180, 'y');
    EXPECT_EQ(strip_invisible_chars(exact), exact);
    // The 181st character is a space that would be trimmed anyway, so nothing visible is lost.
    EXPECT_EQ(strip_invisible_chars(exact + " "), exact);
}

// The preview is written in one pass; it must equal the rule taken step by
// step: invisible characters (and ill-formed bytes) removed, white space
// collapsed, then the first 180 characters without a trailing space.
TEST(Preview, OnePassIsTheRuleStepByStep) {
    // White space collapsed one scalar value at a time; ill-formed bytes
    // become U+FFFD.
    auto collapse_by_scalars = [](std::string_view text) {
        std::string out;
        // A gap is only remembered here and written when the next visible character arrives, so
        // trailing white space never reaches the output.
        bool gap = false;
        size_t pos = 0;
        while (pos < text.size()) {
            // next_scalar moves pos forward itself; the loop ends only because of that.
            char32_t c = pevo_core::unicode::next_scalar(text, pos);
            if (pevo_core::unicode::is_white_space(c)) {
                gap = true;
                continue;
            }
            // The empty check drops leading white space.
            if (gap && !out.empty()) out += ' ';
            gap = false;
            pevo_core::unicode::append_utf8(out, c);
        }
        return out;
    };
    auto by_steps = [&](std::string_view text) {
        std::string visible;
        size_t pos = 0;
        while (pos < text.size()) {
            char32_t c = pevo_core::unicode::next_scalar(text, pos);
            if ((c >= 0x200B && c <= 0x200F) || c == 0xFEFF || c == 0xFFFD || c == 0x00AD || c == 0x034F) continue;
            pevo_core::unicode::append_utf8(visible, c);
        }
        std::string collapsed = collapse_by_scalars(visible);
        std::string_view cut = pevo_core::unicode::take_chars(collapsed, kPreviewChars);
        // Equal sizes mean that nothing was cut, and collapsed text cannot end in a space, so no
        // trim is needed.
        if (cut.size() == collapsed.size()) return collapsed;
        // The view points into the local string collapsed, so the result must be copied before
        // returning.
        return std::string(pevo_core::unicode::trim_white_space_end(cut));
    };
    // Pieces that sit on every branch: ASCII and other white space, the
    // invisible characters, ill-formed and cut sequences, true U+FFFD,
    // characters of two, three and four bytes, controls that are not space.
    const std::vector<std::string> pieces = {
        "a",       "Z",        " ",         "\t",       "\n\r",     "\x0B\x0C", "\u00A0",   "\u0085",   "\u1680",
        "\u2000",  "\u200A",   "\u2028",    "\u3000",   "\u200B",   "\u200D",   "\u200F",   "\uFEFF",   "\u00AD",
        "\u034F",  "\uFFFD",   "\xFF",      "\xC3",     "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
        "\xD8\xA8", "\u20AC",  "\U0001F642", "\x01",    "\x7F",     std::string(1, '\0'), "word ", "\xEF\xBF"};
    // Fixed texts around the limit. In the fourth, U+200B does not count, so the space is
    // character 181 and falls away. In the fifth, the white space on both sides of U+200B merges
    // into one space at position 180, which is then trimmed to leave 179 characters.
    std::vector<std::string> texts = {"", " ", "\u200B", std::string(180, 'x') + "\u200B y",
                                      std::string(179, 'x') + " \u200B\u00A0y", std::string(180, 'x') + " ",
                                      std::string(181, 'x') + "\xC3"};
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int n = 0; n < 400; ++n) {
        std::string t;
        // Every fourth text has 20 pieces of at most five characters, at most 100 in all, and so
        // is never cut. The others have 121 to 279 pieces and can pass the limit.
        size_t count = n % 4 == 0 ? 20 : 120 + n % 160;
        for (size_t i = 0; i < count; ++i) {
            // Unsigned arithmetic wraps at 32 bits, which is well defined. The low bits of such a
            // generator repeat quickly, so the index is taken from the upper half.
            seed = seed * 1103515245u + 12345u;
            t += pieces[(seed >> 16) % pieces.size()];
        }
        texts.push_back(std::move(t));
    }
    for (const auto& t : texts) {
        EXPECT_EQ(strip_invisible_chars(t), by_steps(t)) << testing::PrintToString(t);
        // Collapsing alone keeps invisible characters and U+FFFD and has no length limit.
        EXPECT_EQ(collapse_whitespace(t), collapse_by_scalars(t)) << testing::PrintToString(t);
    }
}

// Names are case-sensitive, and whatever is not a valid reference stays as written, surrogates and
// numbers above 1114111 (U+10FFFF) included. A failed ampersand must not swallow the next one:
// "&a&amp;" gives "&a&".
TEST(HtmlEntities, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Tom &amp; Jerry", "Tom & Jerry"},
        {"&AMP;", "&AMP;"},
        {"&foo;", "&foo;"},
        {"& text;", "& text;"},
        {"&#xD800;", "&#xD800;"},
        {"&#233;", "\xC3\xA9"},
        {"&#xE9;", "\xC3\xA9"},
        {"&#Xe9;", "\xC3\xA9"},
        {"&nbsp;", " "},
        {"a & b", "a & b"},
        {"&lt;b&gt; &quot;q&quot; &apos;", "<b> \"q\" '"},
        {"&apos;&mdash;&hellip;&euro;&trade;", "'\xE2\x80\x94\xE2\x80\xA6\xE2\x82\xAC\xE2\x84\xA2"},
        {"&zwnj;&lrm;&rlm;&shy;&zwj;", "\u200C\u200E\u200F\u00AD\u200D"},
        {"&#+65;", "A"},
        {"&#x+41;", "A"},
        {"&#+;", "&#+;"},
        {"&#-65;", "&#-65;"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#0;", std::string("\0", 1)},
        {"&#1114111;", "\xF4\x8F\xBF\xBF"},
        {"&#1114112;", "&#1114112;"},
        {"&#4294967295;", "&#4294967295;"},   // a number, but no character
        {"&#4294967296;", "&#4294967296;"},   // beyond 32 bits; also 11 bytes
        {"&#x0000000041;", "&#x0000000041;"}, // 12 bytes: too long a name
        {"&#00000065;", "A"},                 // 9 digits: 10 bytes
        {"&;", "&;"},
        {"&&amp;", "&&"},
        {"&a&amp;", "&a&"},
        {"&amp", "&amp"},
        {"x;&amp;", "x;&"},
    };
    for (const auto& c : cases) {
        // The prefix proves that decoding appends to the string and does not clear it.
        std::string out = "pre:";
        decode_html_entities(out, c.in);
        EXPECT_EQ(out, "pre:" + c.out) << c.in;
    }
}

TEST(HtmlEntities, ManyAmpersandsWithoutSemicolonStayLinear) {
    // If each ampersand searched to the end for a semicolon, these 2^20 bytes would cost about
    // 2^39 steps. No time is asserted; such a slowdown would show only in the running time.
    std::string in(1 << 20, '&');
    std::string out;
    decode_html_entities(out, in);
    EXPECT_EQ(out, in);
}

// White space is collapsed and trimmed, while each reserved or control character becomes its own
// underscore. A leading run of dots becomes a single underscore, but later dots stay: in
// "../../etc/passwd" the first ".." and its slash give "__", and the second ".." survives.
TEST(SafeFileName, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"report: Q1/Q2?.pdf", "report_ Q1_Q2_.pdf"},
        {"..hidden", "_hidden"},
        {".", "_"},
        {"../../etc/passwd", "__.._etc_passwd"},
        {"   ", ""},
        {"", ""},
        {"a\tb\r\nc", "a b c"},
        {"q\"*<>|\\x", "q______x"},
        {std::string("nul\0ctl\x7F", 8), "nul_ctl_"},
        {"\xC2\x85next\xC2\x9F", "next_"},  // U+0085 is white space, U+009F a control
        {"  spaced   out  .txt ", "spaced out .txt"},
        {"\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1.pdf", "\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
}

TEST(SafeFileName, LongNames) {
    // The limit is 200 characters with the extension kept, so the stem shrinks to 196 before
    // ".pdf".
    std::string pdf = std::string(246, 'a') + ".pdf";
    EXPECT_EQ(safe_file_name(pdf), std::string(196, 'a') + ".pdf");

    // Eleven characters after the dot are too many to be kept as an extension, so the name is
    // simply cut at 200, before its dot.
    std::string long_ext = std::string(239, 'b') + "." + std::string(11, 'e');
    EXPECT_EQ(safe_file_name(long_ext), long_ext.substr(0, 200));

    // Ten is the longest extension kept: 189 + 1 + 10 = 200.
    std::string ten_ext = std::string(239, 'b') + "." + std::string(10, 'e');
    EXPECT_EQ(safe_file_name(ten_ext), std::string(189, 'b') + "." + std::string(10, 'e'));

    std::string exactly = std::string(196, 'c') + ".pdf";
    EXPECT_EQ(safe_file_name(exactly), exactly);

    // Characters, not bytes: 250 Arabic letters and an extension.
    std::string arabic;
    for (int i = 0; i < 250; ++i) arabic += "\xD9\x85";
    std::string got = safe_file_name(arabic + ".docx");
    EXPECT_EQ(char_count(got), 200u);
    // The byte offset works because ".docx" is ASCII, five bytes for five characters.
    EXPECT_EQ(got.substr(got.size() - 5), ".docx");

    std::string no_dot(1 << 20, 'z');
    EXPECT_EQ(safe_file_name(no_dot), std::string(200, 'z'));
}

// Quotes are stripped from both ends however many there are, but not from the middle, nor from
// behind an outer space, since trim_quotes leaves white space alone.
TEST(SmallHelpers, Table) {
    EXPECT_EQ(first_chars("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
    EXPECT_EQ(first_chars("ab", 5), "ab");
    EXPECT_EQ(first_chars("ab", 0), "");
    EXPECT_EQ(collapse_whitespace("  a \u2003\u00A0 b\n\nc  "), "a b c");
    EXPECT_EQ(collapse_whitespace(" \t\r\n "), "");
    EXPECT_EQ(trim_quotes("\"\"quoted\"\""), "quoted");
    EXPECT_EQ(trim_quotes("in\"side"), "in\"side");
    EXPECT_EQ(trim_quotes("\"\"\""), "");
    EXPECT_EQ(trim_quotes(" \"x\" "), " \"x\" ");
}

}  // namespace
