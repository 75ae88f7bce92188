/*
 * Feeds raw messages, written as string literals, through the code that turns them into what the
 * reading pane shows, and pins the result field by field. build_message_detail gives the whole
 * view (headers, text, HTML, attachments), while part_from_raw_message fetches one part by its
 * number with its decoded bytes. Several tests send the same part down both roads, because a
 * number, name or size shown in the detail has to fit what a later fetch returns. The import tests
 * cover the check that decides whether a text is mail at all. Each test builds its own messages,
 * so they can run in any order.
 */
#include "core/compose.h"
#include "core/imap/bodystructure.h"
#include "core/imap/detail.h"
#include "core/mime/headers.h"
#include "core/mime/import.h"
#include "tests/support/test_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace pevo_core;
using namespace pevo_core::imap::detail;
using namespace pevo_core::mime;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Messages are written with LF line ends for readability; CRLF is what the
// server sends, so the fixture turns every LF into CRLF.
using ostrel_test::crlf;

// Folder, UID and size are fixed values, so a test can tell what is passed through from what is
// read out of the message. A failed build is recorded as a test failure and gives an empty detail,
// so the caller's next checks run on defaults instead of reading a missing result.
MessageDetail detail_of(std::string_view msg, std::optional<std::string> internal_date = std::nullopt) {
    auto r = build_message_detail("INBOX", 7, crlf(msg), {}, internal_date, 1234);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : MessageDetail{};
}

const char* kPng = "iVBORw0KGgo=";  // the PNG signature, enough to be an image

}  // namespace

TEST(MessageDetail, PlainOnlyAndLastHeaderOfAName) {
    auto d = detail_of(
        "Subject: first\n"
        "From: Old <old@example.org>\n"
        "Subject: =?utf-8?B?2YXYsdit2KjYpw==?=  second\n"
        "From: \"Ann  Lee\" <ann@example.org>\n"
        "To: a@example.org, Group: b@example.org, c@example.org;\n"
        "Message-ID: <first@x>\n"
        "Message-ID: <  last@x >\n"
        "In-Reply-To: <p1@x> <p2@x>\n"
        "References: <r1@x>\n"
        " <r2@x>\n"
        "Date: Tue, 3 Jun 2025 10:00:00 +0200\n"
        "Content-Type: text/plain; charset=iso-8859-1\n"
        "\n"
        "caf\xe9 & <b>\n");
    // Of two Subject headers the last one counts, and the two blanks after the encoded word shrink
    // to one.
    EXPECT_EQ(d.subject, "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 second");
    ASSERT_TRUE(d.from);
    EXPECT_EQ(*d.from, (Address{"Ann Lee", "ann@example.org"}));
    // The group contributes its members b and c but no entry of its own, which makes three
    // recipients with a.
    ASSERT_EQ(d.to.size(), 3u);
    EXPECT_EQ(d.to[1].email, "b@example.org");
    // The last Message-ID wins, and blanks inside the angle brackets are trimmed off.
    EXPECT_EQ(d.message_id, "last@x");
    // In-Reply-To holds a single id, so the first of several is taken; References keeps its whole
    // list, also across the folded line.
    EXPECT_EQ(d.in_reply_to, "p1@x");
    EXPECT_EQ(d.references, (std::vector<std::string>{"r1@x", "r2@x"}));
    // Dates are normalised to UTC: 10:00 at +0200 becomes 08:00Z.
    EXPECT_EQ(d.date, "2025-06-03T08:00:00Z");
    EXPECT_FALSE(d.html);
    // The byte 0xE9 is "é" in the declared ISO-8859-1 and takes two bytes in UTF-8. The text keeps
    // its final line break, the preview does not.
    EXPECT_EQ(d.text, "caf\xc3\xa9 & <b>\r\n");
    EXPECT_EQ(d.preview, "caf\xc3\xa9 & <b>");
    EXPECT_TRUE(d.attachments.empty());
    EXPECT_FALSE(d.has_attachments);
    // The size is the number handed in by the caller, not the length of this much shorter message.
    EXPECT_EQ(d.size, 1234u);
    EXPECT_EQ(d.uid, 7u);
    EXPECT_EQ(d.folder, "INBOX");
}

TEST(MessageDetail, AlternativeAndTextAsHtml) {
    auto alt = detail_of(
        "Content-Type: multipart/alternative; boundary=b\n\n"
        "--b\nContent-Type: text/plain\n\nplain\n"
        "--b\nContent-Type: text/html\n\n<p>html</p>\n"
        "--b--\n");
    EXPECT_EQ(alt.html, "<p>html</p>");
    // Within a multipart, the line break before a delimiter belongs to the delimiter. That is why
    // "plain" ends without CRLF here, while the text of a single-part message keeps it.
    EXPECT_EQ(alt.text, "plain");
    EXPECT_TRUE(alt.attachments.empty());

    // A text part inside the HTML body list is written as HTML; "&" must be
    // escaped too, or "AT&amp;T" in the text would show as "AT&T".
    EXPECT_EQ(text_to_html("a<b>\r\nAT&amp;T"), "<html><body>a&lt;b><br/>AT&amp;amp;T</body></html>");
    auto mixed = detail_of(
        "Content-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/html\n\n<p>one</p>\n"
        "--b\nContent-Type: text/plain\n\n1<2 & 3\n"
        "--b--\n");
    // In multipart/mixed both parts are shown, one after the other: the HTML part wrapped in a
    // div, the text part converted by text_to_html.
    EXPECT_EQ(mixed.html, "<div><p>one</p></div><html><body>1&lt;2 &amp; 3</body></html>");
}

// Parts shown in one document: what one part leaves open ends with it, so a
// later part's text never becomes a picture's address (the shape of the
// attacks that wrap a decrypted part between two parts of their own).
TEST(MessageDetail, EachBodyPartIsClosedBeforeTheNext) {
    // Simply joining these parts would run the open src value of the first one through "secret
    // words" up to the quote that starts the third, turning the middle part's text into part of a
    // web address.
    auto d = detail_of(
        "Content-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/html\n\n<body dir=\"rtl\"><p>open <img src=\"https://evil.example/?\n"
        "--b\nContent-Type: text/html\n\n<p>secret words</p>\n"
        "--b\nContent-Type: text/html\n\n\">tail</p>\n"
        "--b\nContent-Type: text/plain\n\nplain secret\n"
        "--b--\n");
    ASSERT_TRUE(d.html);
    // Each part is parsed alone. The unfinished img tag is dropped and the open paragraph closed,
    // and the body element becomes a div that keeps its dir attribute. The stray quote and bracket
    // of the third part end up as ordinary text, and its unmatched closing tag becomes an empty
    // paragraph, as HTML parsing rules have it.
    EXPECT_EQ(*d.html,
              "<div dir=\"rtl\"><p>open </p></div>"
              "<div><p>secret words</p></div>"
              "<div>\"&gt;tail<p></p></div>"
              "<html><body>plain secret</body></html>");
    // A single part goes to the sanitiser as it came.
    auto one = detail_of("Content-Type: text/html\n\n<p>open <img src=\"x\n");
    EXPECT_EQ(one.html, "<p>open <img src=\"x\r\n");
}

TEST(MessageDetail, CidPicturesBecomeDataUrls) {
    // Three ways a cid reference can differ from its Content-ID: by letter case, by
    // percent-encoding with doubled angle brackets around the id, and by having no matching part.
    auto d = detail_of(std::string(
        "Content-Type: multipart/related; boundary=b\n\n"
        "--b\nContent-Type: text/html\n\n"
        "<img src=\"CID:Logo\"><img src='cid:a%40b'><img src=cid:missing>\n"
        "--b\nContent-Type: image/png\nContent-ID: <logo>\nContent-Transfer-Encoding: base64\n\n") + kPng +
        "\n--b\nContent-Type: image/gif\nContent-ID: <<a@b>>\nContent-Transfer-Encoding: base64\n\nR0lGODlh\n"
        "--b--\n");
    ASSERT_TRUE(d.html);
    // "CID:Logo" finds the part with the id "logo", so scheme and id are both matched without
    // regard to case.
    EXPECT_THAT(*d.html, HasSubstr("<img src=\"data:image/png;base64,iVBORw0KGgo=\">"));
    // "a%40b" is decoded to "a@b" before the lookup, and the single quotes of the original
    // attribute stay in place.
    EXPECT_THAT(*d.html, HasSubstr("<img src='data:image/gif;base64,R0lGODlh'>"));
    // A reference with no matching part is left as written.
    EXPECT_THAT(*d.html, HasSubstr("src=cid:missing>"));
    // Pictures used by the body are part of it and must not be offered a second time as
    // attachments.
    EXPECT_TRUE(d.attachments.empty());
    EXPECT_FALSE(d.has_attachments);
}

TEST(MessageDetail, DataUrlTypeIsAToken) {
    // A type that could close the attribute is not written into the HTML.
    auto d = detail_of(std::string(
        "Content-Type: multipart/related; boundary=b\n\n"
        "--b\nContent-Type: text/html\n\n<img src=\"cid:x\">\n"
        "--b\nContent-Type: image/png\"onerror=\"alert(1)\nContent-ID: <x>\nContent-Transfer-Encoding: base64\n\n") +
        kPng + "\n--b--\n");
    ASSERT_TRUE(d.html);
    EXPECT_THAT(*d.html, Not(HasSubstr("onerror")));
    // The picture is still embedded, with just the unusable type kept out of the address.
    EXPECT_THAT(*d.html, HasSubstr("src=\"data:"));
}

TEST(MessageDetail, HtmlOnlyTextFallback) {
    auto d = detail_of("Content-Type: text/html\n\n<p>Hello</p><p>world</p>\n");
    EXPECT_EQ(d.html, "<p>Hello</p><p>world</p>\r\n");
    // Without a text part, the text is derived from the HTML. The exact white space between the
    // paragraphs is left open here, hence the substring checks.
    ASSERT_TRUE(d.text);
    EXPECT_THAT(*d.text, HasSubstr("Hello"));
    EXPECT_THAT(*d.text, HasSubstr("world"));
    auto blank = detail_of("Content-Type: text/html\n\n<p> </p><style>x</style>\n");
    // A paragraph holding just a blank and the contents of a style element give no readable text.
    // The text is then unset rather than empty, while the preview is an empty string.
    EXPECT_FALSE(blank.text);
    EXPECT_EQ(blank.preview, "");
}

TEST(MessageDetail, AttachmentsAndSignatures) {
    auto d = detail_of(std::string(
        "Content-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain\n\nbody\n"
        "--b\nContent-Type: application/pdf; name=\"a:b/c.pdf\"\nContent-Disposition: inline\n"
        "Content-Transfer-Encoding: base64\n\nJVBERg==\n"
        "--b\nContent-Type: image/png\nContent-Disposition: attachment; filename*=utf-8''%E2%82%AC.png\n"
        "Content-Transfer-Encoding: base64\n\n") + kPng +
        "\n--b\nContent-Type: application/pkcs7-signature; name=smime.p7s\nContent-Transfer-Encoding: base64\n\nAAAA\n"
        "--b--\n");
    // Three parts follow the body text, but the detached S/MIME signature is not listed, leaving
    // the PDF and the picture.
    ASSERT_EQ(d.attachments.size(), 2u);
    // Ids are the positions within the multipart, counted from 1 and including the body text, so
    // the first attachment is "2". An index into the attachments list would not match it.
    EXPECT_EQ(d.attachments[0].id, "2");
    EXPECT_EQ(d.attachments[0].mime_type, "application/pdf");
    // Content-Disposition: inline does not make a PDF an inline part.
    EXPECT_FALSE(d.attachments[0].inline_);
    // The size counts decoded bytes: eight base64 characters with two of padding carry 2 * 3 - 2 =
    // 4.
    EXPECT_EQ(d.attachments[0].size, 4u);
    // The name came from the sender with a slash in it, which would act as a path separator when
    // the file is saved.
    EXPECT_THAT(d.attachments[0].filename, Not(HasSubstr("/")));
    EXPECT_EQ(d.attachments[1].id, "3");
    // The filename* form percent-encodes UTF-8 bytes: %E2%82%AC is the euro sign.
    EXPECT_EQ(d.attachments[1].filename, "\xe2\x82\xac.png");
    EXPECT_FALSE(d.attachments[1].inline_);
    EXPECT_TRUE(d.has_attachments);
}

TEST(MessageDetail, SmimeKinds) {
    auto enc = detail_of(
        "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\n"
        "Content-Transfer-Encoding: base64\n\nMIAGCSqGSIb3DQEHA6CAMIACAQAx\n");
    // The kind is read from the smime-type parameter. The encrypted content gives no text, HTML or
    // preview, but the blob stays reachable as an attachment.
    EXPECT_EQ(enc.smime, SmimeKind::Encrypted);
    EXPECT_FALSE(enc.html);
    EXPECT_FALSE(enc.text);
    EXPECT_EQ(enc.preview, "");
    ASSERT_EQ(enc.attachments.size(), 1u);
    EXPECT_EQ(enc.attachments[0].filename, "smime.p7m");

    auto sig = detail_of(
        "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; boundary=s\n\n"
        "--s\nContent-Type: text/plain\n\nsigned text\n"
        "--s\nContent-Type: application/pkcs7-signature; name=smime.p7s\nContent-Transfer-Encoding: base64\n\nAAAA\n"
        "--s--\n");
    EXPECT_EQ(sig.smime, SmimeKind::Signed);
    // A signed message is read like a normal one: its first part is the body and the signature
    // part is left out of the attachments.
    EXPECT_EQ(sig.text, "signed text");
    EXPECT_TRUE(sig.attachments.empty());
}

TEST(MessageDetail, DateFallbacks) {
    auto d = detail_of("Date: Mon, 1 Jan 1899 10:00:00 +0000\n\nx\n", "\"03-Jun-2025 08:00:00 +0200\"");
    // The header date is well formed, but a year such as 1899 is not accepted, so the server's
    // internal date steps in, still in its quotes: 08:00 at +0200 is 06:00Z.
    EXPECT_EQ(d.date, "2025-06-03T06:00:00Z");
    // With both dates unusable the current time is taken. It has whole seconds, so the limits are
    // floored too; an unfloored lower limit could lie after the result within the same second.
    auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto now = detail_of("Date: nonsense\n\nx\n", "bad");
    auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // Timestamps of this one UTC form have a fixed width, so comparing them as strings compares
    // the times.
    EXPECT_GE(now.date, compose::to_rfc3339(before));
    EXPECT_LE(now.date, compose::to_rfc3339(after));
}

TEST(MessageDetail, ReadReceiptRequests) {
    struct Case {
        std::string headers;
        // Set when there is exactly one header with exactly one full address. A repeated header,
        // two addresses, a missing domain or an empty value leave it unset.
        std::optional<Address> to;
        bool matches;
    } cases[] = {
        {"From: Ann <ANN@example.org>\nDisposition-Notification-To: ann@example.org\n", Address{std::nullopt, "ann@example.org"}, true},
        {"From: a@x.org\nReply-To: r@x.org\nDisposition-Notification-To: \"R\" <r@x.org>\n", Address{"R", "r@x.org"}, true},
        {"From: a@x.org\nDisposition-Notification-To: other@x.org\n", Address{std::nullopt, "other@x.org"}, false},
        {"From: a@x.org\nDisposition-Notification-To: a@x.org\nDisposition-Notification-To: a@x.org\n", std::nullopt, false},
        {"From: a@x.org\nDisposition-Notification-To: a@x.org, b@x.org\n", std::nullopt, false},
        {"From: a@x.org\nDisposition-Notification-To: nodomain\n", std::nullopt, false},
        {"From: a@x.org\nDisposition-Notification-To:\n", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto d = detail_of(c.headers + "\nbody\n");
        EXPECT_EQ(d.read_receipt_to, c.to) << c.headers;
        EXPECT_EQ(d.read_receipt_matches_sender, c.matches) << c.headers;
    }
}

TEST(MessageDetail, HeaderRules) {
    auto d = detail_of(
        "From: Support Team <>\n"
        "X-Ovelta-Send-At: tomorrow\n"
        "X-Ovelta-Send-At: 2026-05-01T09:00:00Z\n"
        "List-Unsubscribe: <mailto:u@x>\n"
        "Importance: high\n"
        "\nbody\n");
    ASSERT_TRUE(d.from);
    EXPECT_EQ(d.from->name, "Support Team");
    // A sender with a name but empty brackets is kept, with an empty address, so the name can
    // still be shown.
    EXPECT_EQ(d.from->email, "");
    // Two send-at headers leave the time unset, although the second one alone would be a valid
    // date. The rule that the last header wins, as for Subject, does not hold here.
    EXPECT_FALSE(d.send_at);
    EXPECT_EQ(d.list_unsubscribe, "<mailto:u@x>");
    EXPECT_TRUE(d.is_bulk);
    EXPECT_EQ(d.importance, Importance::High);
    // A missing Message-ID is an unset value, not an empty string.
    EXPECT_FALSE(d.message_id);

    auto s = detail_of("X-Ovelta-Send-At:  2026-05-01t11:00:00.250+02:00 \n\nbody\n");
    // Surrounding blanks and a lower-case "t" are accepted, the fraction is dropped and the offset
    // applied: 11:00 at +02:00 is 09:00Z.
    EXPECT_EQ(s.send_at, "2026-05-01T09:00:00Z");
}

TEST(ParsedParts, NumberingAndNames) {
    // The outer multipart holds a nested alternative, two enclosed messages, and three leaves
    // whose names have to be made up.
    std::string msg = crlf(
        "Content-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: multipart/alternative; boundary=c\n\n"
        "--c\nContent-Type: text/plain\n\nplain\n"
        "--c\nContent-Type: text/html\n\n<p>h</p>\n"
        "--c--\n"
        "--b\nContent-Type: message/rfc822\n\n"
        "Subject: Minutes of the meeting\n\ninner text\n"
        "--b\nContent-Type: message/rfc822\n\nSubject:\n\nx\n"
        "--b\nContent-Type: application/pdf; name=\"?\"\n\n%PDF\n"
        "--b\nContent-Type: application/x-pkcs7-mime\n\nxx\n"
        "--b\nContent-Type: image/svg+xml\n\n<svg/>\n"
        "--b--\n");
    auto parsed = parse_message(msg);
    ASSERT_TRUE(parsed);
    std::vector<std::string> ids;
    for (auto& l : number_parsed_parts(*parsed)) ids.push_back(l.id);
    // A multipart lends its number as a prefix but is not listed itself: the alternative is 1, its
    // children 1.1 and 1.2. An enclosed message counts as one leaf, so its inner text gets no
    // number of its own.
    EXPECT_EQ(ids, (std::vector<std::string>{"1.1", "1.2", "2", "3", "4", "5", "6"}));

    struct Want {
        // How a name is found when the header gives none that can be used: an enclosed message
        // takes its Subject, or "attachment" when that is empty; a name of just "?" falls back to
        // one made from the type; S/MIME content becomes smime.p7m. SVG gets the general .bin
        // ending although it is an image type.
        std::string id, filename, type;
    } wants[] = {
        {"2", "Minutes of the meeting.eml", "message/rfc822"},
        {"3", "attachment.eml", "message/rfc822"},
        {"4", "attachment.pdf", "application/pdf"},
        {"5", "smime.p7m", "application/x-pkcs7-mime"},
        {"6", "attachment.bin", "image/svg+xml"},
    };
    for (const auto& w : wants) {
        auto r = part_from_raw_message(msg, w.id);
        ASSERT_TRUE(r) << w.id;
        EXPECT_EQ(r->first.filename, w.filename);
        EXPECT_EQ(r->first.mime_type, w.type);
    }
    auto inner = part_from_raw_message(msg, "2");
    EXPECT_THAT(inner->second, HasSubstr("inner text"));
    // The reported size is the length of the bytes handed out with it, so the two cannot drift
    // apart.
    EXPECT_EQ(inner->first.size, inner->second.size());

    // Number 1 exists in the tree but is a container without content of its own, so asking for it
    // is answered like an unknown number.
    auto multi = part_from_raw_message(msg, "1");
    ASSERT_FALSE(multi);
    EXPECT_EQ(multi.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(multi.error().text(), "part 1 not found");

    auto single = parse_message(crlf("Subject: x\n\nhello\n"));
    ASSERT_TRUE(single);
    ASSERT_EQ(number_parsed_parts(*single).size(), 1u);
    // A message that is not a multipart still has one part, numbered 1 as in IMAP.
    EXPECT_EQ(number_parsed_parts(*single)[0].id, "1");
}

// A file name reads the same from a header of the plainest form as from the
// same header the parser reads (a comment takes it off the plain road).
TEST(ParsedParts, FileNamesReadAlikeOnEveryRoad) {
    // {c} marks the places where a header comment can be inserted. The rows cover a run of blanks
    // and tabs shrinking to one blank, an empty name, a leading dot and a colon replaced by "_", a
    // disposition file name beating the Content-Type name, and that name serving when the
    // disposition has none.
    struct Case {
        std::string headers, filename;
    } cases[] = {
        {"Content-Type: application/pdf{c}; name=\"a  \t b.pdf\"", "a b.pdf"},
        {"Content-Type: application/pdf{c}; NAME=x.pdf; charset=us-ascii", "x.pdf"},
        {"Content-Type: application/pdf{c}; name=\"\"", "attachment.pdf"},
        {"Content-Type: application/pdf{c}; name=\" .hidden \"", "_hidden"},
        {"Content-Type: application/pdf{c}; name=n.pdf\nContent-Disposition: attachment{c}; filename=\"r:e.pdf\"",
         "r_e.pdf"},
        {"Content-Type: application/pdf; name=n.pdf\nContent-Disposition: attachment{c}; size=3", "n.pdf"},
    };
    for (const auto& c : cases) {
        // The first round leaves the header plain, the second adds a comment, which must not
        // change the name.
        for (std::string comment : {"", " (c)"}) {
            std::string headers = c.headers;
            // Neither replacement contains {c}, so the search runs out and the loop ends.
            for (size_t at; (at = headers.find("{c}")) != std::string::npos;) headers.replace(at, 3, comment);
            std::string msg = crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\n" + headers + "\n\n%PDF\n--b--\n");
            auto r = part_from_raw_message(msg, "1");
            ASSERT_TRUE(r) << headers;
            EXPECT_EQ(r->first.filename, c.filename) << headers;
        }
    }
}

TEST(ParsedParts, InlineRules) {
    std::string msg = crlf(std::string(
        "Content-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain\n\nx\n"
        "--b\nContent-Type: image/png\nContent-ID: <i1>\nContent-Transfer-Encoding: base64\n\n") + kPng +
        "\n--b\nContent-Type: image/png\nContent-ID: <i2>\nContent-Disposition: attachment\n\nzz\n"
        "--b\nContent-Type: application/pdf\nContent-ID: <i3>\nContent-Disposition: inline\n\nzz\n"
        "--b--\n");
    auto two = part_from_raw_message(msg, "2");
    ASSERT_TRUE(two);
    // A picture with a Content-ID and no disposition is inline, even though no HTML refers to it
    // here.
    EXPECT_TRUE(two->first.inline_);
    EXPECT_EQ(two->first.content_id, "i1");
    // An explicit attachment disposition outweighs the Content-ID.
    EXPECT_FALSE(part_from_raw_message(msg, "3")->first.inline_);
    // A PDF is not inline even with both a Content-ID and an inline disposition.
    EXPECT_FALSE(part_from_raw_message(msg, "4")->first.inline_);
    EXPECT_EQ(default_attachment_name("application/octet-stream"), "attachment.bin");
    // Blanks and doubled brackets go from the ends, but a blank inside the id stays.
    EXPECT_EQ(clean_content_id("  <<a b>> "), "a b");
}

// Each transfer encoding gives back the exact bytes, also when the part is
// far larger than the pieces it is decoded in.
TEST(ParsedParts, TransferEncodingsDecodeToTheOriginalBytes) {
    std::string original;
    // Since 7 is odd, every run of 256 bytes holds each byte value once, and i / 256 shifts each
    // run by one. A piece decoded twice, lost or put in the wrong place would therefore show.
    for (size_t i = 0; i < 200'000; ++i) original += static_cast<char>((i * 7 + i / 256) & 0xff);

    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string base64;
    for (size_t i = 0; i < original.size(); i += 3) {
        // Three bytes are packed into 24 bits, then cut into four groups of six. Bytes past the
        // end stay zero.
        uint32_t v = static_cast<uint8_t>(original[i]) << 16;
        if (i + 1 < original.size()) v |= static_cast<uint8_t>(original[i + 1]) << 8;
        if (i + 2 < original.size()) v |= static_cast<uint8_t>(original[i + 2]);
        // 200,000 leaves 2 over when divided by 3, so the last group has three letters and one
        // "=", which puts padding under test too.
        size_t n = std::min<size_t>(3, original.size() - i);  // n bytes give n + 1 letters
        for (size_t k = 0; k < 4; ++k) base64 += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
        // 19 groups of four letters fill a line of 76, the longest that MIME allows.
        if ((i / 3 + 1) % 19 == 0) base64 += '\n';
    }
    std::string qp;
    size_t column = 0;
    for (char c : original) {
        // Room for "=", two hex digits and the terminating zero.
        char hex[4];
        std::snprintf(hex, sizeof hex, "=%02X", static_cast<uint8_t>(c));
        // 25 escaped bytes take 75 columns, and the "=" of the soft line break is the 76th.
        // Breaking between whole escapes keeps an "=XX" from being split.
        if (column + 3 > 75) {
            qp += "=\n";
            column = 0;
        }
        // Every byte is escaped, line breaks included, so when crlf() rewrites the finished
        // message it touches the soft breaks and not the data.
        qp += hex;
        column += 3;
    }

    // The two large bodies must come back unchanged. The 8bit row keeps the CRLF that crlf() put
    // in, and the uuencode row drops the begin and end lines; its "#" gives the line length, 35 -
    // 32 = 3 bytes.
    struct Case {
        const char* encoding;
        std::string body, want;
    } cases[] = {
        {"base64", base64, original},
        {"quoted-printable", qp, original},
        {"8bit", "first line\nsecond line", crlf("first line\nsecond line")},
        {"x-uuencode", "begin 644 a\n#86)C\n`\nend", "abc"},
    };
    for (const auto& c : cases) {
        std::string msg = crlf(std::string("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nx\n"
                                           "--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: ") +
                               c.encoding + "\n\n" + c.body + "\n--b--\n");
        auto part = part_from_raw_message(msg, "2");
        ASSERT_TRUE(part) << c.encoding;
        // Comparing with == inside EXPECT_TRUE makes a mismatch print the two sizes instead of
        // 200,000 raw bytes.
        EXPECT_TRUE(part->second == c.want) << c.encoding << ": " << part->second.size() << " bytes, want " << c.want.size();
        EXPECT_EQ(part->first.size, c.want.size()) << c.encoding;
    }
}

TEST(ImportChecks, NotAMessage) {
    // The result is the message for the user. Control bytes are not quoted in it, and an empty
    // file gets the same short form.
    EXPECT_EQ(check_is_mail("\x01\x02\x03"), "not an email message");
    // Blank lines at the start are skipped, so the quoted line is the first with something to
    // read.
    EXPECT_EQ(check_is_mail("\r\n  \nhello world\nmore"), "not an email message (starts with \"hello world\")");
    EXPECT_EQ(check_is_mail(""), "not an email message");
    auto m = parse_message(crlf("Received: by relay2\nReceived: by relay1\nSubject: x\n\nb\n"));
    ASSERT_TRUE(m);
    auto r = received_header_value(*m);
    ASSERT_TRUE(r);
    // Each server puts its Received line on top, so the lowest one, relay1, is the oldest. That is
    // the one returned.
    EXPECT_THAT(*r, HasSubstr("relay1"));
}

// Each header that makes a message count as mail, alone; and what does not.
TEST(ImportChecks, TheMailTestLooksAtTheHeaderBlockOnly) {
    // One filled header is enough. Empty From and Subject values and a Date that cannot be parsed
    // do not count, and when the first line is no header, a later "Subject:" line is not taken for
    // one either.
    struct Case {
        const char* text;
        bool mail;
    };
    const Case cases[] = {
        {"From: a@b.example\n\nx\n", true},
        {"Cc: Someone <c@d.example>\n\nx\n", true},
        {"Subject: hello\n\nx\n", true},
        {"Date: Tue, 3 Jun 2025 10:00:00 +0000\n\nx\n", true},
        {"Message-ID: <m@x>\n\nx\n", true},
        {"Received: by relay\n\nx\n", true},
        {"X-Other: 1\nFrom:\nSubject:  \nDate: not a date\n\nx\n", false},
        {"just some text\nSubject: in the body\n", false},
        // A header after the empty line is body, not header.
        {"X-Other: 1\n\nFrom: a@b.example\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_import_headers(crlf(c.text)).is_mail, c.mail) << c.text;
    auto h = read_import_headers(crlf("Subject: first\nSubject: =?utf-8?q?l=C3=A4st?=\n folded\n"
                                      "Date: Tue, 3 Jun 2025 12:00:00 +0200\n\nbody\n"));
    // The last Subject wins here as well, with its encoded word decoded and the folded line joined
    // by one blank.
    EXPECT_EQ(h.subject, "l\xc3\xa4st folded");
    ASSERT_TRUE(h.date);
    EXPECT_EQ(h.date->time_since_epoch().count(), 1748944800);  // 10:00 UTC
}

TEST(MessageDetail, WithoutAHeaderBlockTheBodyIsPlainText) {
    // The first line is already text: no sender, no subject, the whole as text.
    auto d = detail_of("Hello there, no headers here\nsecond: line\n");
    EXPECT_EQ(d.subject, "");
    EXPECT_FALSE(d.from);
    // "second: line" looks like a header, but the first line already settled that there is no
    // header block, so it stays in the text.
    EXPECT_EQ(d.text, "Hello there, no headers here\r\nsecond: line\r\n");
    EXPECT_FALSE(d.html);
    EXPECT_TRUE(d.attachments.empty());
    // The preview is one line: the line break becomes a blank.
    EXPECT_EQ(d.preview, "Hello there, no headers here second: line");

    // An enclosed message without headers is still one attachment.
    auto inner = detail_of(
        "Subject: outer\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain\n\nsee attached\n"
        "--b\nContent-Type: message/rfc822\n\njust text, no header\n"
        "--b--\n");
    EXPECT_EQ(inner.text, "see attached");
    ASSERT_EQ(inner.attachments.size(), 1u);
    // With no Subject to borrow, the enclosed message gets the general name.
    EXPECT_EQ(inner.attachments[0].filename, "attachment.eml");
    EXPECT_EQ(inner.attachments[0].mime_type, "message/rfc822");
}

TEST(MessageDetail, HeaderTextsUseTheListDecoder) {
    // Folded encoded words join across the fold (a character split between
    // them included), as the list reads ENVELOPE texts.
    auto d = detail_of(
        "From: \"=?utf-8?Q?J=C3=B6rg?= M\" <j@example.org>\n"
        "To: =?utf-8?B?2KrZgtg=?=\n"
        " =?utf-8?B?sdmK2LE=?= <t@example.org>, Team: a@example.org, <@relay:c@example.org>;, Support <>\n"
        "Cc: plain@example.org, bob@example.org (Bob)\n"
        "Subject: =?utf-8?B?2KrZgtix2YrYsSDYp9mE2YXYqNmK2LnYp9iqINmE2YTYsdio2Lkg2KfZ?=\n"
        " =?utf-8?B?hNij2YjZhA==?=\n"
        "Content-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain; charset=windows-1256\n\nx\n"
        "--b\nContent-Type: application/pdf; name=\"=?utf-8?Q?r=C3=A9sum=C3=A9?=.pdf\"\n\n%PDF\n"
        "--b\nContent-Type: message/rfc822\n\nSubject: =?utf-8?Q?caf=C3?=\n =?utf-8?Q?=A9?=\n\ninner\n"
        "--b--\n");
    // The first encoded word ends in the middle of a two-byte character. The bytes of both words
    // have to be joined before they are decoded as UTF-8; decoding word by word would damage that
    // letter.
    EXPECT_EQ(d.subject, "\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1 \xd8\xa7\xd9\x84\xd9\x85\xd8\xa8\xd9\x8a\xd8\xb9\xd8\xa7"
                         "\xd8\xaa \xd9\x84\xd9\x84\xd8\xb1\xd8\xa8\xd8\xb9 \xd8\xa7\xd9\x84\xd8\xa3\xd9\x88\xd9\x84");
    ASSERT_TRUE(d.from);
    EXPECT_EQ(*d.from, (Address{"J\xc3\xb6rg M", "j@example.org"}));
    // The four are t, the group members a and c, and Support. The group name is dropped, and so is
    // the relay route in front of c's address.
    ASSERT_EQ(d.to.size(), 4u);
    EXPECT_EQ(d.to[0], (Address{"\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1", "t@example.org"}));
    EXPECT_EQ(d.to[1], (Address{std::nullopt, "a@example.org"}));
    EXPECT_EQ(d.to[2], (Address{std::nullopt, "c@example.org"}));
    EXPECT_EQ(d.to[3], (Address{"Support", ""}));
    // An address without a display name takes the trailing comment as its name.
    EXPECT_EQ(d.cc, (std::vector<Address>{{std::nullopt, "plain@example.org"}, {"Bob", "bob@example.org"}}));
    ASSERT_EQ(d.attachments.size(), 2u);
    // Encoded words inside a quoted parameter are not standard, but they are decoded too.
    EXPECT_EQ(d.attachments[0].filename, "r\xc3\xa9sum\xc3\xa9.pdf");
    // The name comes from the enclosed Subject, where the "é" is split between two encoded words.
    EXPECT_EQ(d.attachments[1].filename, "caf\xc3\xa9.eml");

    // A broken word gives what the list gives; a raw 8-bit byte is read in
    // the message's charset (windows-1256 here: 0xE1 is U+0644).
    auto broken = detail_of("Subject: Hello =?utf-8?Q?=E2=82?= world\nFrom: x\xe1y <x@example.org>\n"
                            "Content-Type: text/plain; charset=windows-1256\n\nx\n");
    // The expected text is computed by the decoder used for the list, so the two views are held to
    // the same answer without fixing what a broken word looks like.
    EXPECT_EQ(broken.subject, imap::decode_header_text("Hello =?utf-8?Q?=E2=82?= world", std::string("windows-1256")));
    ASSERT_TRUE(broken.from);
    EXPECT_EQ(broken.from->name, "x\xd9\x84y");
}

TEST(MessageDetail, PartsPastTheLimitAreLeftUnread) {
    // The boundary contains a blank, so it has to be quoted in the header and matched whole in the
    // delimiter lines.
    std::string msg = "Subject: many\nContent-Type: multipart/mixed; boundary=\"p q\"\n\n--p q\nContent-Type: text/plain\n\nbody\n";
    // Together with the text this makes kMaxParts + 501 parts.
    for (size_t i = 0; i < kMaxParts + 500; ++i)
        msg += "--p q\nContent-Type: application/octet-stream; name=a" + std::to_string(i) + ".bin\n\nx\n";
    msg += "--p q--\n";
    auto d = detail_of(msg);
    EXPECT_EQ(d.text, "body");
    ASSERT_EQ(d.attachments.size(), kMaxParts - 1);
    // The text is part 1 and a0 is part 2, so the last part read, number kMaxParts, carries the
    // name a(kMaxParts - 2).
    EXPECT_EQ(d.attachments.back().id, std::to_string(kMaxParts));
    EXPECT_EQ(d.attachments.back().filename, "a" + std::to_string(kMaxParts - 2) + ".bin");
    // The text and kMaxParts - 1 attachments are read: 501 parts are not.
    EXPECT_EQ(d.parts_not_shown, 501u);
    // Cut off inside the headers of part number kMaxParts, the message has exactly as many parts
    // as are read, so nothing is reported as left out.
    EXPECT_EQ(detail_of(msg.substr(0, msg.find("name=a" + std::to_string(kMaxParts - 2) + ".bin"))).parts_not_shown, 0u);

    // A plain text of many dashed lines is not a multipart: nothing is cut.
    std::string dashes = "Subject: log\n\n";
    for (size_t i = 0; i < kMaxParts + 10; ++i) dashes += "--p q\n";
    // Each line is six characters with LF and seven once crlf() has added the CR.
    EXPECT_EQ(detail_of(dashes).text->size(), (kMaxParts + 10) * 7);
    EXPECT_EQ(detail_of(dashes).parts_not_shown, 0u);
}

TEST(MessageDetail, DeepNestingIsReadWithoutDeepWalks) {
    std::string msg = "Subject: deep\n";
    const int levels = 1500;
    // Each level opens a multipart whose first part is the next multipart, and none is closed.
    // Code that calls itself once per level would go 1,500 calls deep.
    for (int i = 0; i < levels; ++i)
        msg += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
    msg += "Content-Type: text/plain\n\ninnermost\n";
    auto d = detail_of(msg);
    // Too much nesting costs the content but not the message: the build succeeds and the top
    // headers are read.
    EXPECT_EQ(d.subject, "deep");
    EXPECT_TRUE(d.attachments.empty());
    EXPECT_FALSE(d.text) << "the text lies deeper than the parts that are read";
}

// Damaged transfer encodings decode alike on every road: the reading pane's
// text, an attachment's size and saved bytes (from the whole message), and
// the list preview and single-part fetch (the part's section bytes through
// decode_quoted_printable). `python` is what Python's email package gives
// (email.message_from_bytes(...).get_payload(decode=True), Python 3.11);
// where `want` differs, the row says why.
TEST(ParsedParts, DamagedTransferEncodingsDecodeAlikeOnEveryRoad) {
    struct Case {
        const char* encoding;
        std::string body;
        std::string python;
        // In "SGk-_w" the first four letters give "Hi>" and the last two one more byte, 0xFF.
        std::optional<std::string> want;  // when it differs from Python
    } cases[] = {
        {"base64", "SGVsbG8g!!d29y\nbGQ*hIQ", "Hello world!!", {}},
        {"base64", "SGVsbG8gd29ybGQ", "Hello world", {}},
        {"base64", "SGVsbG8gd29y\nbGQh", "Hello world!", {}},
        {"base64", "SGk", "Hi", {}},
        {"base64", "SGV sbG8", "Hello", {}},
        {"base64", "SGk==", "Hi", {}},
        {"base64", "=SGk=", "Hi", {}},
        {"base64", "SGVsbG8=\n", "Hello", {}},
        // Python stops at the first padding; texts written one after another
        // all decode here.
        {"base64", "SGk=SGk=", "Hi", "HiHi"},
        {"base64", "SGVsbA==bG8=", "Hell", "Helllo"},
        {"base64", "SGVs\nbG8g d29y bGQ=SGk", "Hello world", "Hello worldHi"},
        // Python skips the URL-safe letters; both alphabets are read here.
        {"base64", "SGk-_w", "Hi0", "Hi>\xff"},
        // Python hands back the undecoded text; a lone letter carries no byte.
        {"base64", "S", "S", ""},
        {"quoted-printable", "caf=C3=A9", "caf\xc3\xa9", {}},
        {"quoted-printable", "caf=c3=a9", "caf\xc3\xa9", {}},
        {"quoted-printable", "50=%", "50=%", {}},
        {"quoted-printable", "x=ZZy", "x=ZZy", {}},
        {"quoted-printable", "a=\nb", "ab", {}},
        {"quoted-printable", "end=", "end", {}},
        // Python keeps "=" with blanks after it; RFC 2045 6.7 (3) lets a
        // transport add such blanks to a soft line break.
        {"quoted-printable", "a=  \nb", "a=  \nb", "ab"},
    };
    for (const auto& c : cases) {
        const std::string want = c.want ? *c.want : c.python;
        const TransferEncoding te = std::string_view(c.encoding) == "base64" ? TransferEncoding::Base64
                                                                             : TransferEncoding::QuotedPrintable;
        const std::string head = std::string("Content-Transfer-Encoding: ") + c.encoding + "\n\n";
        SCOPED_TRACE(c.encoding + std::string(": ") + c.body);
        // One function takes both encodings, despite its name; te selects which.
        EXPECT_EQ(decode::decode_quoted_printable(c.body, te), want);

        // The messages in this test go in with bare LF and not through detail_of, whose CRLF
        // conversion would change the body and make it differ from the one decoded directly above.
        std::string attached = "Content-Type: application/octet-stream; name=a.bin\n" + head + c.body;
        auto part = part_from_raw_message(attached, "1");
        ASSERT_TRUE(part);
        EXPECT_EQ(part->second, want);
        auto d = build_message_detail("INBOX", 1, attached, {}, std::nullopt, 0);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->attachments.size(), 1u);
        // The size in the detail has to equal the length of the bytes saved, even when damaged
        // input was skipped or repaired.
        EXPECT_EQ(d->attachments[0].size, want.size());

        // In a multipart the part's bytes are read by the parser's own road.
        std::string mixed = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nx\n"
                            "--b\nContent-Type: application/octet-stream\n" + head + c.body + "\n--b--\n";
        auto second = part_from_raw_message(mixed, "2");
        ASSERT_TRUE(second);
        EXPECT_EQ(second->second, want);

        auto text = build_message_detail("INBOX", 1, "Content-Type: text/plain; charset=utf-8\n" + head + c.body, {},
                                         std::nullopt, 0);
        ASSERT_TRUE(text);
        // The lone letter decodes to nothing, which leaves the text unset. The other rows are
        // compared after charset decoding, because a byte such as 0xFF is not valid UTF-8 and
        // cannot appear in the text as it is.
        if (want.empty()) EXPECT_FALSE(text->text);
        else EXPECT_EQ(text->text, decode::decode_charset(want, "utf-8"));
    }
}

// A multipart whose delimiter never appears is read as its body in plain
// text. `payload` is what Python's email package gives as the payload of such
// a message (email.message_from_bytes(...).get_payload(), Python 3.11).
TEST(MessageDetail, AMultipartWithoutItsDelimiterShowsItsBodyAsText) {
    // The second row has delimiter lines, but for "two" while the header says "one", so they are
    // shown as text. The last row shows that a charset given on the multipart itself is used: 0xE9
    // comes out as "é" in UTF-8.
    struct Case {
        std::string type, body, payload;
    } cases[] = {
        {"multipart/mixed; boundary=\"zzz\"", "Hello there,\nthis is text.\n", "Hello there,\nthis is text.\n"},
        {"multipart/alternative; boundary=one", "--two\nContent-Type: text/plain\n\nhi\n--two--\n",
         "--two\nContent-Type: text/plain\n\nhi\n--two--\n"},
        {"multipart/mixed; boundary=zzz", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7\n",
         "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7\n"},
        {"multipart/mixed; boundary=zzz; charset=iso-8859-1", "caf\xe9\n", "caf\xc3\xa9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Called directly because detail_of would change the line ends, and the payloads are
        // written with LF.
        auto r = build_message_detail("INBOX", 1, "Subject: s\nContent-Type: " + c.type + "\n\n" + c.body, {},
                                      std::nullopt, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->text, c.payload);
        EXPECT_FALSE(r->html);
        // The unsplit body appears once, as text, and is not listed as an attachment too.
        EXPECT_TRUE(r->attachments.empty());
        EXPECT_EQ(r->preview, decode::strip_invisible_chars(c.payload));
    }
    // With nothing in it there is nothing to show, and no attachment either.
    auto empty = build_message_detail("INBOX", 1, "Subject: s\nContent-Type: multipart/mixed; boundary=zzz\n\n\n", {},
                                      std::nullopt, 0);
    ASSERT_TRUE(empty);
    // The body here is a single line break, which does not count as text.
    EXPECT_FALSE(empty->text);
    EXPECT_TRUE(empty->attachments.empty());
}
