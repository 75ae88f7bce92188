// The pure pieces of the operations: preview text from HTML, summary fields
// from a FETCH record, APPEND dates and part ids.
#include "core/imap/fetch_ops.h"
#include "core/imap/store_ops.h"
#include "core/imap/summary_ops.h"

#include "core/unicode.h"

#include "structure_fixtures.h"

#include <gtest/gtest.h>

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
