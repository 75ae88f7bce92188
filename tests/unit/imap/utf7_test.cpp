#include "core/utf7.h"

#include <gtest/gtest.h>

using namespace pevo_core;

TEST(Utf7, EncodeTable) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Entwürfe", "Entw&APw-rfe"},
        {"&", "&-"},
        {"A&B", "A&-B"},
        {"INBOX", "INBOX"},
        {"", ""},
        {"日本語", "&ZeVnLIqe-"},            // adjacent characters share one run
        {"a\tb", "a&AAk-b"},                 // controls are encoded, never written raw
        {"x\x7Fy", "x&AH8-y"},
        {"😀", "&2D3eAA-"},                  // a surrogate pair inside one run
        {"Ä&Ö", "&AMQ-&-&ANY-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf7::encode_modified_utf7(c.in), c.out) << c.in;
        EXPECT_EQ(utf7::decode_mailbox_name(c.out), c.in) << c.out;
    }
}

TEST(Utf7, DecodeIsLenient) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Éléments envoyés", "Éléments envoyés"},
        {"Éléments & envoyés", "Éléments & envoyés"},  // UTF-8 names pass unchanged
        {"R&D", "R&D"},
        {"&-", "&"},
        {"&AP!-", "&AP!-"},              // outside the alphabet
        {"&AP-", "&AP-"},                // odd number of bytes
        {"&2D0-", "&2D0-"},              // a lone high surrogate
        {"&3gA-", "&3gA-"},              // a lone low surrogate
        {"a&APw-b&APw", "aüb&APw"},      // no "-" after the last "&"
        {"&APw=-", "&APw=-"},            // no padding accepted
    };
    for (const auto& c : cases) EXPECT_EQ(utf7::decode_mailbox_name(c.in), c.out) << c.in;
}

TEST(Utf7, MailboxArgumentIsQuoted) {
    auto cmd = imap::command_new("SELECT ");
    utf7::encode_mailbox_name(cmd, "Entwürfe \"neu\"");
    ASSERT_EQ(cmd.parts.size(), 1u);
    EXPECT_EQ(cmd.parts[0].bytes, "SELECT \"Entw&APw-rfe \\\"neu\\\"\"");
}
