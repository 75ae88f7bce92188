/*
 * Checks build_read_receipt, which turns a received message that asks for a receipt, plus the
 * reader's address, into the raw text of a multipart/report reply. The tests start from
 * asking_message and change the part they are about, and receipt hands back the raw text. Header
 * checks read that text directly, while the two body parts are reached by parsing the same text
 * again with Parsed. Refusals are tested on the builder itself, because receipt counts an error as
 * a failure.
 */
#include "core/compose.h"

#include "tests/unit/compose/gmime_view.h"

#include <gtest/gtest.h>

#include <regex>

using namespace pevo_core;
using namespace pevo_core::compose;
using namespace compose_test;

namespace {

// The subject has two spaces on either side, so an expected "Read: Budget" also proves that it is
// trimmed.
MessageDetail asking_message() {
    MessageDetail m;
    m.subject = "  Budget  ";
    m.date = "2026-03-01T08:30:00Z";
    m.message_id = "orig@example.com";
    m.read_receipt_to = Address{std::nullopt, "boss@example.com"};
    return m;
}

// An error is recorded with its text but does not end the test: the caller goes on with an empty
// string, so its own checks fail too.
std::string receipt(const MessageDetail& m, const Address& reader) {
    auto r = build_read_receipt(m, reader);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : std::string();
}

}  // namespace

TEST(ReadReceipt, StructureTextsAndFields) {
    // Name and address both carry outer spaces, which must be gone from the From field and from
    // both body parts.
    const Address reader{" Sara ", " sara@example.org "};
    std::string raw = receipt(asking_message(), reader);
    // The whole list is compared in order, so an added, missing or moved field fails here. Date is
    // covered by its name alone.
    EXPECT_EQ(header_names(raw),
              (std::vector<std::string>{"From", "To", "Message-ID", "Date", "Subject", "Auto-Submitted", "X-Mailer",
                                        "In-Reply-To", "MIME-Version", "Content-Type"}));
    EXPECT_EQ(raw_header(raw, "From"), "Sara <sara@example.org>");
    EXPECT_EQ(raw_header(raw, "To"), "boss@example.com");
    // The domain after the "@" comes from the reader's address, example.org, and not from the
    // original message, whose id ends in example.com.
    EXPECT_TRUE(std::regex_match(raw_header(raw, "Message-ID"), std::regex(R"(<[0-9a-f]{32}@example\.org>)")));
    EXPECT_EQ(raw_header(raw, "Subject"), "Read: Budget");
    EXPECT_EQ(raw_header(raw, "Auto-Submitted"), "auto-replied");
    EXPECT_EQ(raw_header(raw, "X-Mailer"), "Ostrel Mail");
    EXPECT_EQ(raw_header(raw, "In-Reply-To"), "<orig@example.com>");

    Parsed p(raw);
    ASSERT_NE(p.message, nullptr);
    // ASSERT rather than EXPECT, since the lines below reach for child 0 and child 1.
    ASSERT_EQ(structure(p.top()), "multipart/report[text/plain,message/disposition-notification]");
    EXPECT_EQ(param(p.top(), "report-type"), "disposition-notification");
    GMimeObject* human = child(p.top(), 0);
    EXPECT_EQ(param(human, "charset"), "utf-8");
    // The date is repeated exactly as the message holds it, not reformatted. The Arabic text comes
    // first, and each line ends in CRLF.
    EXPECT_EQ(content(human),
              "رسالتك «Budget» المرسلة بتاريخ 2026-03-01T08:30:00Z تم عرضها لدى Sara <sara@example.org>.\r\n"
              "هذا الإشعار يؤكد أن الرسالة عُرضت على جهاز المستلم، ولا يعني بالضرورة أنه قرأها أو فهم محتواها.\r\n"
              "\r\n"
              "Your message \"Budget\" sent on 2026-03-01T08:30:00Z was displayed by Sara <sara@example.org>.\r\n"
              "This receipt only confirms that the message was displayed on the recipient's device. "
              "It does not mean the recipient read or understood it.\r\n");
    GMimeObject* report = child(p.top(), 1);
    EXPECT_EQ(param(report, "charset"), "utf-8");
    std::string lines = content(report);
    EXPECT_EQ(lines,
              "Reporting-UA: example.org; Ostrel Mail\r\n"
              "Final-Recipient: rfc822; sara@example.org\r\n"
              "Original-Message-ID: <orig@example.com>\r\n"
              "Disposition: manual-action/MDN-sent-manually; displayed\r\n");
}

TEST(ReadReceipt, Variants) {
    {
        MessageDetail m = asking_message();
        m.message_id.reset();
        std::string raw = receipt(m, {std::nullopt, "sara@example.org"});
        // Without an id both fields that would quote it are left out, rather than written empty.
        EXPECT_EQ(raw_header(raw, "In-Reply-To"), "<absent>");
        EXPECT_EQ(raw.find("Original-Message-ID"), std::string::npos);
        Parsed p(raw);
        // A reader without a name is given as the bare address, with no angle brackets.
        EXPECT_NE(content(child(p.top(), 0)).find(" by sara@example.org.\r\n"), std::string::npos);
    }
    {
        MessageDetail m = asking_message();
        m.message_id = "  <<orig@example.com>>  ";
        std::string raw = receipt(m, {std::nullopt, "sara@example.org"});
        EXPECT_NE(raw.find("Original-Message-ID: <orig@example.com>\r\n"), std::string::npos);
        EXPECT_EQ(raw_header(raw, "In-Reply-To"), "<orig@example.com>");
    }
    {
        MessageDetail m = asking_message();
        m.subject = "";
        std::string raw = receipt(m, {std::nullopt, "sara@example.org"});
        // Searched for in the raw text because the space left after "Read:" is part of what is
        // expected.
        EXPECT_NE(raw.find("Subject: Read: \r\n"), std::string::npos);
        Parsed p(raw);
        std::string text = content(child(p.top(), 0));
        EXPECT_NE(text.find("«»"), std::string::npos);
        EXPECT_NE(text.find("Your message \"\" sent"), std::string::npos);
    }
    {
        // A name of spaces counts as no name, so From is the bare address. "localuser" has no
        // domain, so ostrel-mail.invalid takes its place in Reporting-UA and Message-ID.
        std::string raw = receipt(asking_message(), {"  ", "localuser"});
        EXPECT_NE(raw.find("Reporting-UA: ostrel-mail.invalid; Ostrel Mail"), std::string::npos);
        EXPECT_TRUE(std::regex_match(raw_header(raw, "Message-ID"), std::regex(R"(<[0-9a-f]{32}@ostrel-mail\.invalid>)")));
        EXPECT_EQ(raw_header(raw, "From"), "localuser");
    }
    {
        MessageDetail m = asking_message();
        m.read_receipt_to = Address{" The Boss ", " boss@example.com "};
        EXPECT_EQ(raw_header(receipt(m, {std::nullopt, "s@x.org"}), "To"), "The Boss <boss@example.com>");
    }
    {
        // A non-ASCII subject is encoded in the field and plain in the text.
        MessageDetail m = asking_message();
        m.subject = "الميزانية";
        Parsed p(receipt(m, {std::nullopt, "s@x.org"}));
        EXPECT_EQ(subject(p), "Read: الميزانية");
    }
}

TEST(ReadReceipt, ValuesFromTheReceivedMessageStartNoFields) {
    // Each of the four values holds a CRLF followed by a field of its own, which would become a
    // real header line if it were copied unchanged.
    MessageDetail m = asking_message();
    m.message_id = "id@x\r\nX-Evil: 1";
    m.read_receipt_to = Address{"Boss\r\nX-Evil: 2", "boss@example.com\r\nX-Evil: 3"};
    m.subject = "s\r\nX-Evil: 4";
    std::string raw = receipt(m, {std::nullopt, "s@x.org"});
    for (const auto& name : header_names(raw)) EXPECT_NE(name, "X-Evil");
    Parsed p(raw);
    ASSERT_EQ(structure(p.top()), "multipart/report[text/plain,message/disposition-notification]");
    std::string report = content(child(p.top(), 1));
    // The words X-Evil may stay in the report as long as they do not begin a line.
    EXPECT_EQ(report.find("\r\nX-Evil"), std::string::npos) << report;
    // CR and LF each become one space, hence the two spaces between "id@x" and "X-Evil".
    EXPECT_NE(report.find("Original-Message-ID: <id@x  X-Evil: 1>\r\n"), std::string::npos) << report;
}

TEST(ReadReceipt, Refusals) {
    MessageDetail m = asking_message();
    m.read_receipt_to.reset();
    auto r = build_read_receipt(m, {std::nullopt, "s@x.org"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Parse);
    EXPECT_EQ(r.error().text(), "the message did not ask for a read receipt");

    // The message does ask for a receipt here, so this reaches the second refusal: an address of
    // spaces counts as missing even when a name is given.
    auto blank = build_read_receipt(asking_message(), {"Sara", "   "});
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "a read receipt needs the address it is sent from");
}
