// Header blocks, encoded words, internal dates and Message-ID lists.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/decode.h"

namespace {

using namespace pevo_core::decode;
using Pairs = std::vector<HeaderPair>;

TEST(HeaderLines, Table) {
    struct Case {
        std::string in;
        Pairs out;
    } cases[] = {
        {"Subject: Hello\r\n world\r\n", {{"Subject", "Hello world"}}},
        {"\r\nFrom: a@b\r\n", {{"From", "a@b"}}},
        {"Received from x\r\nTo: y\r\n", {{"To", "y"}}},
        {"X: a\r\n\r\nY: b\r\n", {{"X", "a"}}},
        {"  stray\r\nA:1\nB :  2 \n\tthree\n", {{"A", "1"}, {"B", "2 three"}}},
        {"a: 1\r\nA: 2\r\n", {{"a", "1"}, {"A", "2"}}},
        {"Key:\r\n", {{"Key", ""}}},
        {"X-Url: http://h:80/p\r\n", {{"X-Url", "http://h:80/p"}}},
        {"Body only, no header", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_header_lines(c.in), c.out) << c.in;
}

TEST(HeaderLines, BadBytesBecomeReplacement) {
    Pairs got = parse_header_lines(std::string("Subject: caf\xE9\r\nX: \0y\r\n", 23));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, "caf\xEF\xBF\xBD");
    EXPECT_EQ(got[1].second, std::string("\0y", 2));
}

TEST(HeaderLines, HugeLines) {
    std::string big(1 << 20, 'a');
    Pairs got = parse_header_lines("Subject: " + big + "\r\n " + big + "\r\n\r\nbody");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second.size(), 2 * big.size() + 1);
}

TEST(EncodedWords, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IFdvcmxk?=", "Hello World"},
        {"=?utf-8?q?caf=C3?= =?UTF-8?Q?=A9?=", "caf\xC3\xA9"},
        {"=?utf-8?q?a?= b", "a b"},
        {"=?iso-8859-1*en?q?caf=E9?=", "caf\xC3\xA9"},
        {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
        {"=?utf-8?q?a b?=", "=?utf-8?q?a b?="},
        {"=?utf 8?q?a?=", "=?utf 8?q?a?="},
        {"=??q?a?=", "=??q?a?="},
        {"=?utf-8?q?Hello_World?=", "Hello World"},
        {"Re: =?utf-8?Q?caf=C3=A9?= ok", "Re: caf\xC3\xA9 ok"},
        {"=?utf-8?q?a?=\r\n\t =?utf-8?q?b?=", "ab"},                          // folding between words dropped
        {"=?utf-8?q?a?= =?iso-8859-1?q?=E9?=", "a\xC3\xA9"},                // charsets differ: space still dropped
        {"=?utf-8?q?a?=  x", "a  x"},                                        // held space kept before text
        {"=?utf-8?q?a?=  ", "a  "},                                          // and at the end
        {"x =?utf-8?q?a?=", "x a"},
        {"=?utf-8?b?", "=?utf-8?b?"},                                        // truncated
        {"=?utf-8?b?SGk", "=?utf-8?b?SGk"},
        {"=?utf-8?q?a?", "=?utf-8?q?a?"},
        {"==?utf-8?q?a?=", "=a"},
        {"=?utf-8?B?SGk=?==?utf-8?B?IQ==?=", "Hi!"},
        {"=?koi8-r?b?79Teo9Q=?=", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82"},  // Отчёт
        {"=?x-no-such-charset?q?caf=C3=A9?=", "caf\xC3\xA9"},
        // ISO-2022-JP words each end in ASCII: decoded one by one, not joined
        // (joined, the second escape would follow the first and read as U+FFFD).
        {"=?ISO-2022-JP?B?GyRCMnE1RBsoQg==?=\r\n =?iso-2022-jp?B?GyRCJE4bKEI=?=", "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_encoded_words(c.in), c.out) << c.in;
}

TEST(EncodedWords, SplitCharacterAcrossBase64Words) {
    // "é" (C3 A9) split between two base64 words of the same charset.
    EXPECT_EQ(decode_encoded_words("=?UTF-8?B?Y2Fmww==?= =?utf-8?B?qQ==?="), "caf\xC3\xA9");
}

TEST(EncodedWords, HostileValuesStayLinear) {
    // Many openings that never close, and many closings far apart: each of
    // these would take minutes with a quadratic scan.
    std::string never_closed;
    for (int i = 0; i < 100000; ++i) never_closed += "=?a?b?x";
    EXPECT_EQ(decode_encoded_words(never_closed), never_closed);

    std::string spaced;
    for (int i = 0; i < 100000; ++i) spaced += "=?a?q?x ";
    spaced += "?=";
    EXPECT_EQ(decode_encoded_words(spaced), spaced);

    std::string charsets(1 << 20, 'c');
    EXPECT_EQ(decode_encoded_words("=?" + charsets), "=?" + charsets);

    std::string many;
    for (int i = 0; i < 50000; ++i) many += "=?utf-8?q?ab?= ";
    EXPECT_EQ(decode_encoded_words(many).size(), 100000u + 1);  // one trailing space held
}

TEST(QEncoding, Table) {
    EXPECT_EQ(decode_q_encoding("a_b=20c"), "a b c");
    EXPECT_EQ(decode_q_encoding("=e9=E9"), "\xE9\xE9");
    EXPECT_EQ(decode_q_encoding("50=%"), "50=%");
    EXPECT_EQ(decode_q_encoding("end="), "end=");
    EXPECT_EQ(decode_q_encoding("end=4"), "end=4");
}

TEST(InternalDate, Table) {
    using namespace std::chrono;
    auto at = [](int y, unsigned mo, unsigned d, int h, int mi, int s) {
        return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s);
    };
    auto got = parse_internal_date("07-Mar-2024 10:15:00 +0100");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->utc, at(2024, 3, 7, 9, 15, 0));
    EXPECT_EQ(got->offset, minutes(60));

    auto west = parse_internal_date("31-dec-1999 23:30:00 -0530");
    ASSERT_TRUE(west);
    EXPECT_EQ(west->utc, at(2000, 1, 1, 5, 0, 0));
    EXPECT_EQ(west->offset, minutes(-330));

    for (const char* text : {" 7-Mar-2024 10:15:00 +0100", "\"07-Mar-2024 10:15:00 +0100\"",
                             " \"\" 7-Mar-2024 10:15:00 +0100\"\" ", "7-Mar-2024 10:15:00 +0100"}) {
        auto d = parse_date_text(text);
        ASSERT_TRUE(d) << text;
        EXPECT_EQ(d->utc, at(2024, 3, 7, 9, 15, 0)) << text;
    }

    for (const char* bad : {"2024-03-07", "07-Mar-2024 10:15:00", "07-Mar-2024 10:15:00 +0100 junk",
                            "07-Foo-2024 10:15:00 +0100", "30-Feb-2024 10:15:00 +0100",
                            "07-Mar-2024 24:00:00 +0100", "07-Mar-2024 10:15:00 +2400", "07-Mar-24 10:15:00 +0100",
                            "07-March-2024 10:15:00 +0100", "", "\"\""}) {
        EXPECT_FALSE(parse_internal_date(bad)) << bad;
        EXPECT_FALSE(parse_date_text(bad)) << bad;
    }
    EXPECT_TRUE(parse_internal_date("29-Feb-2024 00:00:00 +0000"));
}

TEST(MessageIds, Table) {
    using Ids = std::vector<std::string>;
    struct Case {
        std::string in;
        Ids out;
    } cases[] = {
        {"<one.1> <two.2>", {"one.1", "two.2"}},
        {"one.1 two.2", {"one.1", "two.2"}},
        {"<one.1", {"one.1"}},
        {"<>", {}},
        {"", {}},
        {"  \r\n ", {}},
        {"<< a@b >>", {"a@b"}},
        {"<a@b><c@d>\r\n\t<e@f>", {"a@b", "c@d", "e@f"}},
        {"junk <a@b> (comment)", {"a@b"}},
        {"<> <a@b>", {"a@b"}},
        {"<a@b> <c@d", {"a@b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_message_id_list(c.in), c.out) << c.in;
}

TEST(MessageIds, Bare) {
    EXPECT_EQ(bare_message_id("  <<abc@x>>  "), "abc@x");
    EXPECT_EQ(bare_message_id("< abc@x >"), "abc@x");
    EXPECT_EQ(bare_message_id("abc@x"), "abc@x");
    EXPECT_FALSE(bare_message_id("<>"));
    EXPECT_FALSE(bare_message_id(" < > "));
    EXPECT_FALSE(bare_message_id(""));
}

}  // namespace
