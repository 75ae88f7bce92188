#include "core/imap/command.h"

#include <gtest/gtest.h>

using namespace pevo_core::imap;

TEST(Command, Names) {
    EXPECT_EQ(command_new("UID FETCH").name, "UID FETCH");
    EXPECT_EQ(command_new("CAPABILITY").name, "CAPABILITY");
    EXPECT_EQ(command_new("LOGIN ").name, "LOGIN ");
    EXPECT_EQ(command_new("SELECT ").name, "SELECT ");
    auto c = command_from_text("UID FETCH 1:5 (UID FLAGS)");
    EXPECT_EQ(c.name, "UID FETCH");
    ASSERT_EQ(c.parts.size(), 1u);
    EXPECT_EQ(c.parts[0].bytes, "UID FETCH 1:5 (UID FLAGS)");
}

TEST(Command, StringArgumentsQuotedOrLiteral) {
    struct Case {
        std::string value;
        bool literal;
        std::string quoted;
    } cases[] = {
        {"", false, "\"\""},
        {"pa\"ss\\word", false, "\"pa\\\"ss\\\\word\""},
        {std::string(999, 'a'), false, "\"" + std::string(999, 'a') + "\""},
        {std::string(1000, 'a'), true, ""},
        {"pässword", true, ""},
        {"line\r\nbreak", true, ""},
        {"tab\t", true, ""},
    };
    for (const auto& c : cases) {
        auto cmd = command_new("X ");
        push_string_arg(cmd, c.value);
        if (c.literal) {
            ASSERT_EQ(cmd.parts.size(), 2u) << c.value;
            EXPECT_EQ(cmd.parts[1].kind, CommandPart::Kind::Literal);
            EXPECT_EQ(cmd.parts[1].bytes, c.value);
        } else {
            ASSERT_EQ(cmd.parts.size(), 1u) << c.value;
            EXPECT_EQ(cmd.parts[0].bytes, "X " + c.quoted);
        }
    }
}

TEST(Command, WireFormsWithAndWithoutLiteralPlus) {
    auto cmd = command_new("LOGIN ");
    push_string_arg(cmd, "alice");
    push_raw_text(cmd, " ");
    push_string_arg(cmd, "pässword");
    EXPECT_TRUE(has_literal(cmd));

    auto plus = command_wire("P1", cmd, true);
    ASSERT_EQ(plus.size(), 1u);
    EXPECT_EQ(plus[0].bytes, "P1 LOGIN \"alice\" {9+}\r\npässword\r\n");

    auto sync = command_wire("P2", cmd, false);
    ASSERT_EQ(sync.size(), 3u);
    EXPECT_EQ(sync[0].bytes, "P2 LOGIN \"alice\" {9}\r\n");
    EXPECT_TRUE(sync[0].awaits_continuation);
    EXPECT_EQ(sync[1].bytes, "pässword");
    EXPECT_FALSE(sync[1].awaits_continuation);
    EXPECT_EQ(sync[2].bytes, "\r\n");

    auto plain = command_wire("P3", command_new("NOOP"), false);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].bytes, "P3 NOOP\r\n");
}
