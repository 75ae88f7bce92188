#include "core/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using namespace pevo_core::unicode;

TEST(Unicode, TrimUsesWhiteSpaceProperty) {
    EXPECT_EQ(trim_white_space("\xC2\xA0 a b\t\xE3\x80\x80"), "a b");
    EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a") << "U+200B is not white space";
    EXPECT_EQ(trim_white_space("   "), "");
}

TEST(Unicode, CountsAndTakesCharactersNotBytes) {
    std::string arabic = "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85";  // four letters, eight bytes
    EXPECT_EQ(char_count(arabic), 4u);
    EXPECT_EQ(take_chars(arabic, 2), "\xD8\xB3\xD9\x84");
    EXPECT_EQ(take_chars("ab", 5), "ab");
}

TEST(Unicode, IllFormedBytesBecomeReplacement) {
    EXPECT_FALSE(is_valid_utf8("a\xFF"));
    EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD"));
    EXPECT_EQ(to_valid_utf8("a\xE2\x82"), "a\xEF\xBF\xBD");
    EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "no surrogates";
}

// The ASCII shortcuts and the backward trim must give what the plain forward
// walk gives, on every kind of sequence, cut and ill-formed ones included.
TEST(Unicode, ShortcutsAgreeWithTheForwardWalk) {
    auto forward_trim_end = [](std::string_view s) {
        size_t pos = 0, keep = 0;
        while (pos < s.size())
            if (!is_white_space(next_scalar(s, pos))) keep = pos;
        return s.substr(0, keep);
    };
    auto forward_valid = [](std::string_view s) {
        size_t pos = 0;
        while (pos < s.size()) {
            size_t start = pos;
            if (next_scalar(s, pos) == kReplacement && s.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
        }
        return true;
    };
    auto forward_to_valid = [](std::string_view s) {
        std::string out;
        size_t pos = 0;
        while (pos < s.size()) append_utf8(out, next_scalar(s, pos));
        return out;
    };
    const std::vector<std::string> pieces = {
        "a", "longer ascii run ", " ", "\t", "\r\n", "\x0B", "\u00A0", "\u0085", "\u1680", "\u2000", "\u200A",
        "\u2028", "\u3000", "\u200B", "\uFFFD", "\xFF", "\x80", "\xBF\xBF", "\xC3", "\xE2\x80", "\xE3\x80",
        "\xF0\x9F", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xD8\xA8", "\U0001F642", "\xEF\xBF",
        std::string(1, '\0')};
    std::vector<std::string> texts = {"", " ", "\x80", "\xE3\x80\x80", "a\xE3\x80\x80", "\x80\xE3\x80\x80",
                                      "\xE2\x80\x80\x80", "\xF0\x80\x80\x80", "12345678\xC2\xA0"};
    uint32_t seed = 2024;
    for (int n = 0; n < 3000; ++n) {
        std::string t;
        size_t count = 1 + n % 12;
        for (size_t i = 0; i < count; ++i) {
            seed = seed * 1103515245u + 12345u;
            t += pieces[(seed >> 16) % pieces.size()];
        }
        texts.push_back(std::move(t));
    }
    for (const auto& t : texts) {
        EXPECT_EQ(trim_white_space_end(t), forward_trim_end(t)) << testing::PrintToString(t);
        EXPECT_EQ(is_valid_utf8(t), forward_valid(t)) << testing::PrintToString(t);
        EXPECT_EQ(to_valid_utf8(t), forward_to_valid(t)) << testing::PrintToString(t);
        size_t ascii = 0;
        while (ascii < t.size() && static_cast<unsigned char>(t[ascii]) < 0x80) ++ascii;
        EXPECT_EQ(skip_ascii(t, 0), ascii) << testing::PrintToString(t);
    }
}
