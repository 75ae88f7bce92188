#include "core/unicode.h"

#include <gtest/gtest.h>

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
