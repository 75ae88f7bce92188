#include "core/log.h"

#include <gtest/gtest.h>

using namespace pevo_core;
using spdlog::level::level_enum;

TEST(LogFilter, DefaultFilterMatchesOnPathSegments) {
    auto f = log::parse_filter(log::kDefaultFilter);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->level_for("ovelta_lib"), level_enum::debug);
    EXPECT_EQ(f->level_for("ovelta_lib::store"), level_enum::debug);
    EXPECT_EQ(f->level_for("ovelta_libx"), level_enum::info) << "a prefix must end on a segment";
    EXPECT_EQ(f->level_for("pevo_core::imap::conn"), level_enum::info);
}

TEST(LogFilter, LongestPrefixWins) {
    auto f = log::parse_filter("warn,pevo_core=info,pevo_core::imap=trace");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->level_for("pevo_core::imap::conn"), level_enum::trace);
    EXPECT_EQ(f->level_for("pevo_core::smtp"), level_enum::info);
    EXPECT_EQ(f->level_for("ovelta_lib"), level_enum::warn);
}

TEST(LogFilter, AnyBadDirectiveRefusesTheWholeFilter) {
    for (const char* bad : {"", "info,ovelta_lib=loud", "=debug", "info,a b=debug"}) {
        EXPECT_FALSE(log::parse_filter(bad)) << bad;
    }
}
