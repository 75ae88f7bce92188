// The pure pieces of the operations: preview text from HTML, summary fields
// from a FETCH record, APPEND dates and part ids.
#include "core/decode.h"
#include "core/imap/detail.h"
#include "core/imap/fetch_ops.h"
#include "core/imap/store_ops.h"
#include "core/imap/summary_ops.h"
#include "core/mime/headers.h"

#include "core/unicode.h"

#include "structure_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

using namespace pevo_core;
using namespace pevo_core::imap;

TEST(PreviewHtml, Rules) {
    struct Case {
        std::string html, text;
    } cases[] = {
        {"Hello<br>world", "Hello world"},
        {"<p>One</p><p>Two</p>", " One  Two "},
        {"a<b>b</b>c", "abc"},
        {"<style>p{}</style>Hi", "Hi"},
        {"Hi<script>x", "Hi"},
        {"A<!-- c -->B", "AB"},
        {"A<!-- c", "A"},
        {"a &amp; b", "a & b"},
        {"<STYLE type=x>p</STYLE >z", "z"},
        {"<styles>a</styles>b", "ab"},
        {"<title>T</title><div>x</div>", " x "},
        {"x<b", "x"},
        {"<BLOCKQUOTE>q", " q"},
    };
    for (const auto& c : cases) EXPECT_EQ(preview_html_to_text(c.html), c.text) << c.html;
}

TEST(SummaryRecord, FieldsFromEnvelopeAndHeaders) {
    std::string headers =
        "In-Reply-To: nothing here\r\nIn-Reply-To: <second@x>\r\nReferences: <r1@x> <r2@x>\r\n"
        "X-Ovelta-Send-At: soon\r\nX-Ovelta-Send-At: 2026-05-01T09:00:00Z\r\nX-Priority: 1\r\n\r\n";
    auto r = fixtures::fetched(
        "FLAGS (\\Seen $Pinned) RFC822.SIZE 42 INTERNALDATE \"03-Jun-2025 08:00:00 +0000\" "
        "ENVELOPE (\"Tue, 3 Jun 2025 10:00:00 +0200\" \"=?utf-8?Q?caf=C3=A9?=  x\" ((\"Ann\" NIL \"ann\" \"x.org\")) NIL NIL "
        "((NIL NIL \"bob\" \"y.org\")) NIL NIL \"<env-parent@x>\" \"<id@x>\") "
        "BODYSTRUCTURE (" + fixtures::kPlain + fixtures::kPdf + " \"mixed\" NIL NIL NIL NIL) "
        "BODY[HEADER.FIELDS (IN-REPLY-TO REFERENCES)] {" + std::to_string(headers.size()) + "}\r\n" + headers);
    auto s = summary_from_record("INBOX", 1, r, "pre");
    EXPECT_EQ(s.message_id, "id@x");
    EXPECT_EQ(s.subject, "caf\xc3\xa9 x");
    EXPECT_EQ(s.from, (Address{"Ann", "ann@x.org"}));
    ASSERT_EQ(s.to.size(), 1u);
    EXPECT_EQ(s.date, "2025-06-03T08:00:00Z");
    EXPECT_EQ(s.size, 42u);
    EXPECT_TRUE(s.flags.seen);
    EXPECT_EQ(s.flags.keywords, std::vector<std::string>{"$Pinned"});
    EXPECT_TRUE(s.has_attachments);
    EXPECT_EQ(s.importance, Importance::High);
    EXPECT_FALSE(s.send_at);  // the first field decides
    // The first In-Reply-To field has no id: the envelope's is used.
    EXPECT_EQ(s.in_reply_to, "env-parent@x");
    EXPECT_EQ(s.references, (std::vector<std::string>{"r1@x", "r2@x"}));
    EXPECT_EQ(s.preview, "pre");

    auto bare = fixtures::fetched("INTERNALDATE \"03-Jun-2025 08:00:00 +0000\" ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)");
    auto b = summary_from_record("INBOX", 2, bare, "");
    EXPECT_EQ(b.date, "2025-06-03T08:00:00Z");
    EXPECT_EQ(b.subject, "");
    EXPECT_FALSE(b.from);
    EXPECT_FALSE(b.smime);
}

// The summaries read the common Date form themselves and leave the rest to
// the full reader: what they read must be the full reader's instant, and
// whatever they decline must still be read by it as before.
TEST(SummaryRecord, CommonDateFormIsTheFullReadersInstant) {
    for (std::string_view text : {"Tue, 3 Jun 2025 10:00:00 +0200", "3 Jun 2025 10:00:00 +0200",
                                  " \tSat, 29 Feb 2020 23:59:59 -1130 ", "Thu, 01 Jan 1970 00:00:00 +0000",
                                  "Tue, 31 Dec 2999 23:59:59 -2359", "Mon, 5 Jan 2026 07:05:09 +0530"}) {
        auto common = decode::parse_common_date(text);
        ASSERT_TRUE(common) << text;
        EXPECT_EQ(common, mime::parse_message_date(text)) << text;
    }
    // Every day of a few years, at hours, minutes and offsets that move
    // across day, month and year ends.
    using namespace std::chrono;
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int y : {1970, 1999, 2000, 2024, 2100, 2999}) {
        for (sys_days d = sys_days{year{y} / January / 1}; d < sys_days{year{y + 1} / January / 1}; d += days{3}) {
            year_month_day ymd{d};
            unsigned n = static_cast<unsigned>(d.time_since_epoch().count());
            char text[64];
            std::snprintf(text, sizeof text, "%s%u %s %d %02u:%02u:%02u %c%02u%02u", n % 2 ? "" : kDays[weekday{d}.c_encoding()],
                          static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1], y, n % 24,
                          n * 7 % 60, n * 13 % 60, n % 3 ? '+' : '-', n % 24, n % 4 * 15);
            std::string t = text;
            if (n % 2 == 0) t.insert(3, ", ");
            auto common = decode::parse_common_date(t);
            ASSERT_TRUE(common) << t;
            EXPECT_EQ(common, mime::parse_message_date(t)) << t;
        }
    }
    // Declined: left to the full reader.
    for (std::string_view text : {"Tue, 3 Jun 2025 10:00:00 +0200 (CEST)", "Wed, 3 Jun 2025 10:00:00 +0200",
                                  "3 Jun 25 10:00:00 +0200", "3 jun 2025 10:00:00 +0200", "3 Jun 2025 10:00 +0200",
                                  "3 Jun 2025 10:00:00 GMT", "31 Feb 2025 10:00:00 +0000", "3 Jun 2025 10:00:60 +0000",
                                  "3 Jun 2025 24:00:00 +0000", "3 Jun 2025 10:00:00 +2400", "3 Jun 2025 10:00:00 +0060",
                                  "3 Jun 1969 10:00:00 +0000", "3 Jun 2025 10:00:00 +0200x", "3  Jun 2025 10:00:00 +0200",
                                  "Tue,3 Jun 2025 10:00:00 +0200", "Tue, 3 Jun 2025 10:00:00 +02", ""})
        EXPECT_FALSE(decode::parse_common_date(text)) << text;

    auto with_comment = fixtures::fetched(
        "INTERNALDATE \"03-Jun-2025 08:00:00 +0000\" "
        "ENVELOPE (\"Tue, 3 Jun 2025 12:30:00 +0200 (CEST)\" NIL NIL NIL NIL NIL NIL NIL NIL NIL)");
    EXPECT_EQ(summary_from_record("INBOX", 3, with_comment, "").date, "2025-06-03T10:30:00Z");
}

TEST(AppendDate, EnglishAndUtc) {
    using namespace std::chrono;
    auto t = sys_days{year{2024} / March / 5} + hours{7} + minutes{7} + seconds{2};
    EXPECT_EQ(append_date_text(t), "05-Mar-2024 07:07:02 +0000");
}

TEST(PartIds, Validity) {
    for (auto ok : {"1", "2.1", "10.3.2"}) EXPECT_TRUE(is_valid_part_id(ok)) << ok;
    for (auto bad : {"", ".1", "1.", "1..2", "1a", "a", "1.x"}) EXPECT_FALSE(is_valid_part_id(bad)) << bad;
}

TEST(PreviewText, FromFetchedBytes) {
    TextPartRef plain{"TEXT", std::nullopt, TransferEncoding::None, false};
    TextPartRef utf8{"TEXT", std::string("utf-8"), TransferEncoding::None, false};
    // A cut inside a two-byte character leaves no replacement character.
    EXPECT_EQ(preview_text("caf\xc3", utf8), "caf");
    std::string arabic;
    for (int i = 0; i < 100; ++i) arabic += "\xd8\xb3";  // a declared UTF-8 part cut after 201 bytes
    arabic += "\xd8";
    EXPECT_EQ(preview_text(arabic, utf8), arabic.substr(0, 200));
    std::string long_text;
    for (int i = 0; i < 40; ++i) long_text += "word" + std::to_string(i % 10) + "    \r\n";
    auto p = preview_text(long_text, plain);
    EXPECT_LE(unicode::char_count(p), 180u);
    EXPECT_NE(p.back(), ' ');
    EXPECT_EQ(p.substr(0, 12), "word0 word1 ");

    // Without a charset the rest stays UTF-8 (not windows-1252) after a cut.
    EXPECT_EQ(preview_text("\xd9\x85\xd8\xb1\xd8", plain), "\xd9\x85\xd8\xb1");
    EXPECT_EQ(preview_text("caf\xe9", plain), "caf\xc3\xa9");  // not UTF-8 at all: windows-1252
    EXPECT_EQ(preview_text("a\xe2\x80\x8b" "b \xe2\x82", utf8), "ab");

    TextPartRef qp{"1", std::string("iso-8859-1"), TransferEncoding::QuotedPrintable, false};
    EXPECT_EQ(preview_text("Gr=FC=DFe", qp), "Gr\xc3\xbc\xc3\x9f" "e");
    TextPartRef html{"2", std::string("utf-8"), TransferEncoding::Base64, true};
    EXPECT_EQ(preview_text("PHA+T25lPC9wPjxwPlR3bzwvcD4=", html), "One Two");  // <p>One</p><p>Two</p>
}
