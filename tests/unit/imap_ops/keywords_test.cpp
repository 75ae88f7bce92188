/*
 * Checks the rules for keyword strings: reading the number in a snooze keyword, validating a
 * keyword with an exact refusal text, and removing repeats. The snooze functions pass over entries
 * that are not of their form, while validation of a list stops at the first bad one.
 */
#include "core/keywords.h"

#include <gtest/gtest.h>

using namespace pevo_core;
using namespace pevo_core::keywords;

TEST(SnoozeKeywords, RecognisedForms) {
    // The prefix matches in any case, and after it come one to twelve digits and nothing else:
    // 123456789012 is read, the thirteen digits of 1234567890123 are not. Signs and spaces are
    // refused too, though common number parsers would accept some of them.
    struct Case {
        std::string keyword;
        std::optional<int64_t> minutes;
    } cases[] = {
        {"$snz_28000000", 28000000},
        {"$SNZ_28000000", 28000000},
        {"$snz_1", 1},
        {"$snz_123456789012", 123456789012},
        {"$snz_", std::nullopt},
        {"$snz_1234567890123", std::nullopt},
        {"$snz_+5", std::nullopt},
        {"$snz_-5", std::nullopt},
        {"$snz_ 5", std::nullopt},
        {"$snz", std::nullopt},
        {"Work", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(snooze_suffix(c.keyword), c.minutes) << c.keyword;
}

TEST(SnoozeKeywords, LatestAndCollected) {
    std::vector<std::string> list{"Work", "$snz_500", "$SNZ_900", "$snz_x", "$snz_700"};
    // The largest number wins wherever it stands, and $snz_x is passed over because it has no
    // number.
    EXPECT_EQ(latest_snooze_time(list), 900);
    // Collected keywords keep the list's order and their own spelling, so $SNZ_900 is not
    // lower-cased.
    EXPECT_EQ(collect_snooze_keywords(list), (std::vector<std::string>{"$snz_500", "$SNZ_900", "$snz_700"}));
    EXPECT_EQ(latest_snooze_time({"$snz_900", "$snz_500"}), 900);
    EXPECT_EQ(latest_snooze_time({"Work"}), std::nullopt);
    EXPECT_TRUE(collect_snooze_keywords({}).empty());
}

TEST(ValidateKeyword, ReasonsInOrder) {
    // The rows also fix the order of the checks: empty, length, printable ASCII, atom characters.
    // The 70-character keyword with a space is refused for its length, and " a*" for its space and
    // not for the asterisk.
    struct Case {
        std::string keyword;
        std::string error;  // empty: accepted
    } cases[] = {
        {"$Pinned", ""},
        {"$cat_MFRGG", ""},
        {"a-b.c[d_", ""},
        {std::string(64, 'a'), ""},
        {"", "invalid keyword \"\": it is empty"},
        {std::string(65, 'a'), "invalid keyword \"" + std::string(65, 'a') + "\": it is longer than 64 characters"},
        {std::string(35, 'a') + " " + std::string(34, 'b'),
         "invalid keyword \"" + std::string(35, 'a') + " " + std::string(34, 'b') +
             "\": it is longer than 64 characters"},
        {"a b", "invalid keyword \"a b\": it must be printable ASCII without spaces"},
        {"a]", "invalid keyword \"a]\": it contains a character an IMAP atom cannot have"},
        {" a*", "invalid keyword \" a*\": it must be printable ASCII without spaces"},
        {"a\"b", "invalid keyword \"a\\\"b\": it contains a character an IMAP atom cannot have"},
        {"a\tb", "invalid keyword \"a\\tb\": it must be printable ASCII without spaces"},
        {"a\x01", "invalid keyword \"a\\u{1}\": it must be printable ASCII without spaces"},
        {"\xd8\xb9\xd9\x85\xd9\x84", "invalid keyword \"\xd8\xb9\xd9\x85\xd9\x84\": it must be printable ASCII without spaces"},
    };
    for (const auto& c : cases) {
        auto r = validate_keyword(c.keyword);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.keyword;
        } else {
            // Fatal, because the error is read next and exists only on a refusal.
            ASSERT_FALSE(r) << c.keyword;
            EXPECT_EQ(r.error().kind(), ErrorKind::Parse);
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

TEST(ValidateKeyword, ListGivesFirstRefusal) {
    auto r = check_keyword({"ok", "bad one", "x]"});
    ASSERT_FALSE(r);
    // "x]" would give the other reason, so this text shows that the second keyword ended the
    // check.
    EXPECT_EQ(r.error().text(), "invalid keyword \"bad one\": it must be printable ASCII without spaces");
    EXPECT_TRUE(check_keyword({"a", "b"}));
}

TEST(DedupeKeywords, FirstSpellingKept) {
    // The first spelling stays at its first position; WORK and Home are dropped as repeats.
    EXPECT_EQ(dedupe_keywords({"Work", "home", "WORK", "Home", "x"}), (std::vector<std::string>{"Work", "home", "x"}));
}
