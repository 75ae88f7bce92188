// The summary, detail, part and search operations against the real dovecot,
// on the shared corpus and on messages built to break the reading.
#include "core/imap/detail.h"
#include "core/imap/fetch_ops.h"
#include "core/imap/select_ops.h"
#include "core/imap/summary_ops.h"

#include "ops_support.h"
#include "tests/support/run_async.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel_test;
using namespace pevo_core;
using namespace pevo_core::imap;
using boost::asio::awaitable;
using ::testing::HasSubstr;

// The six seeded messages are read as list rows, and each stands for one kind of trouble: encoded
// headers, nested parts, an inline image, a signature, bulk mail and missing headers. Paging and
// odd UID requests are then tried on the same folder.
TEST(ImapOps, SummariesOfTheCorpusFieldByField) {
    REQUIRE_SHARED(p);
    run_async([&]() -> awaitable<void> {
        auto s = co_await login(p);
        CO_REQUIRE_OK(s);
        std::string arg2 = peers::unique("corpus");
        auto corpus = co_await seed(*s, arg2);
        CO_REQUIRE_OK(corpus);
        const auto& u = corpus->uids;

        // The fields are the folder, the UID to page below and the most rows wanted. Without a UID
        // the page starts at the newest message.
        MessagePage page{corpus->folder, std::nullopt, 50};
        auto rows = co_await list_message_page(*s, page);
        CO_REQUIRE_OK(rows);
        CO_REQUIRE(rows->size() == 6);
        // The comparison is strict, so the rows must run from the highest UID down.
        EXPECT_TRUE(std::is_sorted(rows->begin(), rows->end(),
                                   [](const MessageSummary& a, const MessageSummary& b) { return a.uid > b.uid; }));

        // Rows are looked up by UID and not by position, so these checks do not depend on the
        // order tested above.
        const auto* enc = find_uid(*rows, u[0]);
        CO_REQUIRE(enc);
        EXPECT_EQ(enc->folder, corpus->folder);
        EXPECT_EQ(enc->subject, "Caf\xc3\xa9 und \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
        EXPECT_EQ(enc->from, (Address{"\xd9\x85\xd8\xb1\xd9\x8a\xd9\x85", "maryam@example.org"}));
        CO_REQUIRE(enc->to.size() == 2);
        EXPECT_EQ(enc->to[1], (Address{"J\xc3\xb6rg", "joerg@example.org"}));
        // The id is held without its angle brackets, and so are in_reply_to and references below.
        // That lets them be compared with one another directly.
        EXPECT_EQ(enc->message_id, "encoded@corpus");
        // Dates are given in UTC, marked by the trailing Z.
        EXPECT_EQ(enc->date, "2025-06-03T08:00:00Z");
        // The literal is split before the "e" because e is a hex digit: unsplit, the compiler
        // would read \x9fe as one escape.
        EXPECT_EQ(enc->preview, "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln");
        EXPECT_FALSE(enc->has_attachments);
        EXPECT_FALSE(enc->flags.seen);
        EXPECT_GT(enc->size, 0u);

        const auto* nested = find_uid(*rows, u[1]);
        CO_REQUIRE(nested);
        EXPECT_EQ(nested->preview, "The figures are attached.");
        // Compare the next two messages: a real attachment sets this flag, while an inline image
        // or a signature does not.
        EXPECT_TRUE(nested->has_attachments);
        EXPECT_EQ(nested->in_reply_to, "encoded@corpus");
        EXPECT_EQ(nested->references, (std::vector<std::string>{"root@corpus", "encoded@corpus"}));

        const auto* cid = find_uid(*rows, u[2]);
        CO_REQUIRE(cid);
        EXPECT_EQ(cid->preview, "Look");
        // The image belongs to the HTML body, so the row must not announce an attachment.
        EXPECT_FALSE(cid->has_attachments);

        const auto* sig = find_uid(*rows, u[3]);
        CO_REQUIRE(sig);
        EXPECT_EQ(sig->smime, SmimeKind::Signed);
        // The signature travels as a part of its own but is reported through smime, not as an
        // attachment.
        EXPECT_FALSE(sig->has_attachments);
        EXPECT_EQ(sig->preview, "I signed this.");

        const auto* bulk = find_uid(*rows, u[4]);
        CO_REQUIRE(bulk);
        EXPECT_TRUE(bulk->is_bulk);
        EXPECT_EQ(bulk->importance, Importance::High);
        EXPECT_EQ(bulk->send_at, "2026-05-01T09:00:00Z");
        // The entity stays as written, since the body is plain text and must not be decoded as if
        // it were HTML.
        EXPECT_EQ(bulk->preview, "Deals &amp; more");

        const auto* noid = find_uid(*rows, u[5]);
        CO_REQUIRE(noid);
        // A missing Message-ID leaves the field unset, and the row is still listed.
        EXPECT_FALSE(noid->message_id);
        EXPECT_EQ(noid->date, "2024-03-05T07:07:02Z");  // the INTERNALDATE of the APPEND

        // Paging newest first below a UID.
        MessagePage second{corpus->folder, u[3], 2};
        auto older = co_await list_message_page(*s, second);
        CO_REQUIRE_OK(older);
        CO_REQUIRE(older->size() == 2);
        // The limit UID itself is left out: below u[3] come u[2], u[1] and u[0], and the page size
        // of 2 cuts off u[0].
        EXPECT_EQ((*older)[0].uid, u[2]);
        EXPECT_EQ((*older)[1].uid, u[1]);
        // IMAP UIDs start at 1, so nothing can lie below 1. The result has to be an empty page and
        // not an error.
        MessagePage none{corpus->folder, 1, 50};
        auto empty = co_await list_message_page(*s, none);
        CO_REQUIRE_OK(empty);
        EXPECT_TRUE(empty->empty());

        // UIDs that do not exist, or were asked twice, give no extra rows.
        std::vector<uint32_t> arg3{u[0], u[0], 999999};
        auto asked = co_await fetch_summaries(*s, corpus->folder, arg3);
        CO_REQUIRE_OK(asked);
        EXPECT_EQ(asked->size(), 1u);
        co_await logout_and_close(std::move(*s));
    });
}

// The same corpus is opened message by message, then by part and as raw bytes. Part ids link the
// calls: an attachment's id from the detail is what fetch_part expects.
TEST(ImapOps, DetailsAndPartsOfTheCorpus) {
    REQUIRE_SHARED(p);
    run_async([&]() -> awaitable<void> {
        auto s = co_await login(p);
        CO_REQUIRE_OK(s);
        std::string arg4 = peers::unique("detail");
        auto corpus = co_await seed(*s, arg4);
        CO_REQUIRE_OK(corpus);
        const auto& u = corpus->uids;

        auto nested = co_await fetch_message_detail(*s, corpus->folder, u[1]);
        CO_REQUIRE_OK(nested);
        EXPECT_EQ(nested->text, "The figures are attached.");
        EXPECT_EQ(nested->html, "<p>The <b>figures</b> are attached.</p>");
        CO_REQUIRE(nested->attachments.size() == 1);
        // Ids are IMAP section numbers. The attachment is the second part of the outer multipart,
        // so its id is "2".
        EXPECT_EQ(nested->attachments[0].id, "2");
        EXPECT_EQ(nested->attachments[0].filename, "\xe2\x82\xac report.pdf");
        // The size is that of the decoded content: "%PDF-1.4 test" is 8 + 1 + 4 = 13 bytes.
        EXPECT_EQ(nested->attachments[0].size, 13u);
        EXPECT_TRUE(nested->has_attachments);
        EXPECT_FALSE(nested->flags.seen);  // BODY.PEEK

        std::string arg5 = "2";
        auto part = co_await fetch_part(*s, corpus->folder, u[1], arg5);
        CO_REQUIRE_OK(part);
        EXPECT_EQ(part->bytes, "%PDF-1.4 test");
        EXPECT_EQ(part->attachment.filename, "\xe2\x82\xac report.pdf");
        EXPECT_EQ(part->attachment.mime_type, "application/pdf");
        // "1.1" goes one level down, to the first part inside the first part, which is the plain
        // text.
        std::string arg6 = "1.1";
        auto text = co_await fetch_part(*s, corpus->folder, u[1], arg6);
        CO_REQUIRE_OK(text);
        EXPECT_EQ(text->bytes, "The figures are attached.");
        // This part is expected under a made-up name with an extension that fits its text type.
        EXPECT_EQ(text->attachment.filename, "attachment.txt");
        // The id is well formed but names no part of this message, so the error is "not found".
        std::string arg7 = "7";
        auto missing = co_await fetch_part(*s, corpus->folder, u[1], arg7);
        CO_REQUIRE(!missing);
        EXPECT_EQ(missing.error().text(), "part 7 not found");
        // An empty level between two dots is no section number at all. This gets an error of its
        // own, distinct from that of a part that is merely absent.
        std::string arg8 = "1..2";
        auto bad = co_await fetch_part(*s, corpus->folder, u[1], arg8);
        CO_REQUIRE(!bad);
        EXPECT_EQ(bad.error().text(), "invalid part id \"1..2\"");

        auto cid = co_await fetch_message_detail(*s, corpus->folder, u[2]);
        CO_REQUIRE_OK(cid);
        CO_REQUIRE(cid->html);
        // The image is expected inside the HTML as a data URL, so the body can show it without a
        // further fetch. That is also why it is not listed as an attachment.
        EXPECT_THAT(*cid->html, HasSubstr("<img src=\"data:image/png;base64,iVBORw0KGgo=\">"));
        EXPECT_TRUE(cid->attachments.empty());

        auto sig = co_await fetch_message_detail(*s, corpus->folder, u[3]);
        CO_REQUIRE_OK(sig);
        EXPECT_EQ(sig->smime, SmimeKind::Signed);
        EXPECT_TRUE(sig->attachments.empty());

        auto bulk = co_await fetch_message_detail(*s, corpus->folder, u[4]);
        CO_REQUIRE_OK(bulk);
        // The header value keeps its angle brackets, unlike the message ids in the list.
        EXPECT_EQ(bulk->list_unsubscribe, "<mailto:leave@shop.example>");
        // An address without a display name has no name at all, which is different from an empty
        // one.
        EXPECT_EQ(bulk->read_receipt_to, (Address{std::nullopt, "no-reply@shop.example"}));
        EXPECT_TRUE(bulk->read_receipt_matches_sender);
        // Text shown as HTML is not involved: a plain message has no html.
        EXPECT_FALSE(bulk->html);

        auto raw = co_await fetch_raw_message(*s, corpus->folder, u[5]);
        CO_REQUIRE_OK(raw);
        // The raw message must come back byte for byte as it was appended, with nothing decoded or
        // rewritten.
        EXPECT_EQ(*raw, kNoId);

        auto gone = co_await fetch_message_detail(*s, corpus->folder, 999999);
        CO_REQUIRE(!gone);
        EXPECT_EQ(gone.error().kind(), ErrorKind::NotFound);
        // The text names both the UID and the folder, since a UID means something only within its
        // folder.
        EXPECT_EQ(gone.error().text(), "message 999999 not found in \"" + corpus->folder + "\"");
        co_await logout_and_close(std::move(*s));
    });
}

// Four queries run against one seeded folder. Three are expected to hit exactly one message each,
// and the last has no criteria.
TEST(ImapOps, SearchOfOneFolder) {
    REQUIRE_SHARED(p);
    run_async([&]() -> awaitable<void> {
        auto s = co_await login(p);
        CO_REQUIRE_OK(s);
        std::string arg9 = peers::unique("search");
        auto corpus = co_await seed(*s, arg9);
        CO_REQUIRE_OK(corpus);
        const auto& u = corpus->uids;
        search::SearchQuery q;
        q.subject = "Caf\xc3\xa9";  // sent as a literal with CHARSET UTF-8
        auto r = co_await search_messages(*s, corpus->folder, q, 10);
        CO_REQUIRE_OK(r);
        CO_REQUIRE(r->size() == 1);
        EXPECT_EQ((*r)[0].uid, u[0]);

        search::SearchQuery att;
        // Base IMAP SEARCH has no key for attachments. The answer has to agree with
        // has_attachments in the list: u[1] counts, while the inline image of u[2] and the
        // signature of u[3] do not.
        att.has_attachments = true;
        auto a = co_await search_messages(*s, corpus->folder, att, 5);
        CO_REQUIRE_OK(a);
        CO_REQUIRE(a->size() == 1);
        EXPECT_EQ((*a)[0].uid, u[1]);

        search::SearchQuery from;
        // Part of the address is enough to match. Both criteria must hold, and nothing in this
        // test has marked the message as read.
        from.from = "shop.example";
        from.unread = true;
        auto f = co_await search_messages(*s, corpus->folder, from, 10);
        CO_REQUIRE_OK(f);
        CO_REQUIRE(f->size() == 1);
        EXPECT_EQ((*f)[0].uid, u[4]);

        // A query without criteria finds nothing. It must not turn into a search for the whole
        // folder.
        search::SearchQuery nothing;
        auto n = co_await search_messages(*s, corpus->folder, nothing, 10);
        CO_REQUIRE_OK(n);
        EXPECT_TRUE(n->empty());
        co_await logout_and_close(std::move(*s));
    });
}

namespace {

// The Arabic subject most mailers write as two encoded words on two lines.
const std::string kArabic =
    "\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1 \xd8\xa7\xd9\x84\xd9\x85\xd8\xa8\xd9\x8a\xd8\xb9\xd8\xa7\xd8\xaa "
    "\xd9\x84\xd9\x84\xd8\xb1\xd8\xa8\xd8\xb9 \xd8\xa7\xd9\x84\xd8\xa3\xd9\x88\xd9\x84";

}  // namespace

// The list row and the detail must give the same subject and sender for the same raw header.
// Comparing them with each other as well as with the expected text shows which of the two went
// astray.
TEST(ImapOps, HeaderTextsReadTheSameInTheListAndTheDetail) {
    REQUIRE_SHARED(p);
    // A character split between two encoded words comes out right only if their bytes are joined
    // before the charset is decoded. An incomplete character inside a word is dropped, so "Hello",
    // the broken word and "world" give "Hello world". A raw 8-bit byte is read in the charset of
    // the body, and an encoded word is decoded even inside a quoted name.
    struct Case {
        const char* what;
        std::string subject;  // raw, folded with CRLF SP where it is folded
        std::string from;     // raw From value
        std::string charset;  // of the text body, and so of raw header bytes
        std::string want_subject, want_name;
    } cases[] = {
        {"utf-8 words folded, a character split between them",
         "=?UTF-8?B?2KrZgtix2YrYsSDYp9mE2YXYqNmK2LnYp9iqINmE2YTYsdio2Lkg2KfZ?=\r\n =?UTF-8?B?hNij2YjZhA==?=",
         "=?utf-8?B?2KrZgtg=?=\r\n =?utf-8?B?sdmK2LE=?= <a@example.org>", "utf-8", kArabic,
         "\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1"},
        {"iso-8859-6 Q words folded",
         "=?ISO-8859-6?Q?=CA=E2=D1=EA=D1_=C7=E4=E5=C8=EA=D9=C7?=\r\n\t=?ISO-8859-6?Q?=CA_=E4=E4=D1=C8=D9_=C7=E4=C3=E8=E4?=",
         "=?ISO-8859-6?Q?=CA=E2=D1?=\r\n =?ISO-8859-6?Q?=EA=D1?= <b@example.org>", "iso-8859-6", kArabic,
         "\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1"},
        {"windows-1256 B words folded", "=?windows-1256?B?yt7R7dEgx+HjyO3axw==?=\r\n =?windows-1256?B?yiDh4dHI2iDH4cPm4Q==?=",
         "=?windows-1256?B?yt7R7dE=?= <c@example.org>", "windows-1256", kArabic,
         "\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1"},
        {"iso-2022-jp words folded", "=?ISO-2022-JP?B?GyRCMnE1RCRONUQ7dhsoQg==?=\r\n =?ISO-2022-JP?B?GyRCTz8kSyREJCQkRhsoQg==?=",
         "=?ISO-2022-JP?B?GyRCMnE1RCRONUQ7dhsoQg==?= <d@example.org>", "iso-2022-jp",
         "\xe4\xbc\x9a\xe8\xad\xb0\xe3\x81\xae\xe8\xad\xb0\xe4\xba\x8b\xe9\x8c\xb2\xe3\x81\xab\xe3\x81\xa4\xe3\x81\x84\xe3\x81\xa6",
         "\xe4\xbc\x9a\xe8\xad\xb0\xe3\x81\xae\xe8\xad\xb0\xe4\xba\x8b"},
        {"a broken encoded word", "Hello =?utf-8?Q?=E2=82?= world", "=?utf-8?Q?=E2=82?=Ann <e@example.org>", "utf-8",
         "Hello world", "Ann"},
        {"a raw 8-bit byte", "caf\xe9 au lait", "Fran\xe7ois <f@example.org>", "iso-8859-1",
         "caf\xc3\xa9 au lait", "Fran\xc3\xa7ois"},
        {"an encoded word inside a quoted name", "Quoted", "\"=?utf-8?Q?J=C3=B6rg?= Meier\" <g@example.org>", "utf-8",
         "Quoted", "J\xc3\xb6rg Meier"},
    };
    run_async([&]() -> awaitable<void> {
        auto s = co_await login(p);
        CO_REQUIRE_OK(s);
        std::string folder = peers::unique("headers");
        { auto made = co_await create_and_subscribe(*s, folder); CO_REQUIRE_OK(made); }
        std::vector<uint32_t> uids;
        for (const auto& c : cases) {
            // The header values are pasted in unchanged, folds included. The charset parameter
            // belongs to the body but also decides how raw header bytes are read.
            std::string msg = "From: " + c.from + "\r\nTo: bob@example.org\r\nSubject: " + c.subject +
                              "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=" + c.charset +
                              "\r\n\r\nbody\r\n";
            auto uid = co_await append_one(*s, folder, msg);
            CO_REQUIRE_OK(uid);
            // UIDs are collected in the order of the cases, so index i means the same message in
            // both arrays below.
            uids.push_back(*uid);
        }
        { auto sel = co_await select_folder(*s, folder, false); CO_REQUIRE_OK(sel); }
        auto rows = co_await fetch_summaries(*s, folder, uids);
        CO_REQUIRE_OK(rows);
        for (size_t i = 0; i < uids.size(); ++i) {
            const auto& c = cases[i];
            const auto* row = find_uid(*rows, uids[i]);
            auto d = co_await fetch_message_detail(*s, folder, uids[i]);
            // A missing row or detail is recorded and the loop goes on, so one bad case does not
            // hide the results of the others.
            if (!row || !d) {
                ADD_FAILURE() << c.what << ": no row or no detail";
                continue;
            }
            EXPECT_EQ(d->subject, row->subject) << c.what;
            EXPECT_EQ(d->from, row->from) << c.what;
            EXPECT_EQ(d->subject, c.want_subject) << c.what;
            // The sender is optional, so its presence is tested before its name is read.
            EXPECT_TRUE(d->from && d->from->name == c.want_name) << c.what;
        }
        co_await logout_and_close(std::move(*s));
    });
}

TEST(ImapOps, MessageWithoutHeadersOpensAsItsText) {
    REQUIRE_SHARED(p);
    run_async([&]() -> awaitable<void> {
        auto s = co_await login(p);
        CO_REQUIRE_OK(s);
        std::string folder = peers::unique("bare");
        { auto made = co_await create_and_subscribe(*s, folder); CO_REQUIRE_OK(made); }
        // The first line has no colon and so cannot be a header field. It must be kept as text and
        // not be swallowed as a damaged header.
        const std::string body = "Hello there, this line is text\r\nand so is this one\r\n";
        auto uid = co_await append_one(*s, folder, body);
        CO_REQUIRE_OK(uid);
        std::vector<uint32_t> one{*uid};
        { auto sel = co_await select_folder(*s, folder, false); CO_REQUIRE_OK(sel); }
        auto rows = co_await fetch_summaries(*s, folder, one);
        CO_REQUIRE_OK(rows);
        EXPECT_EQ(rows->size(), 1u) << "listed";
        auto d = co_await fetch_message_detail(*s, folder, *uid);
        CO_REQUIRE_OK(d);
        // The text is the whole message, with the first line and the CRLF line breaks intact.
        EXPECT_EQ(d->text, body);
        // The sender is unset while the subject is an empty string: the two fields report absence
        // differently.
        EXPECT_FALSE(d->from);
        EXPECT_EQ(d->subject, "");
        EXPECT_TRUE(d->attachments.empty());
        co_await logout_and_close(std::move(*s));
    });
}

// The message holds one text part and kMaxParts + 500 attachments, so the limit falls in the
// middle of the attachments. What is listed must still be fetchable, and what is left out must be
// counted.
TEST(ImapOps, PartsPastTheLimitAreNotReadAndTheRestMatchesTheServer) {
    REQUIRE_SHARED(p);
    run_async([&]() -> awaitable<void> {
        auto s = co_await login(p);
        CO_REQUIRE_OK(s);
        std::string folder = peers::unique("parts");
        { auto made = co_await create_and_subscribe(*s, folder); CO_REQUIRE_OK(made); }
        std::string msg = "From: a@example.org\r\nSubject: many parts\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=\"=_p\"\r\n\r\n"
                          "--=_p\r\nContent-Type: text/plain\r\n\r\nsee the parts\r\n";
        // The files are numbered from 0, so a name tells the position of its part and shows
        // exactly where the list was cut.
        for (size_t i = 0; i < mime::kMaxParts + 500; ++i)
            msg += "--=_p\r\nContent-Type: application/octet-stream; name=\"p" + std::to_string(i) +
                   ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nUEs=\r\n";
        msg += "--=_p--\r\n";
        auto uid = co_await append_one(*s, folder, msg);
        CO_REQUIRE_OK(uid);
        auto d = co_await fetch_message_detail(*s, folder, *uid);
        CO_REQUIRE_OK(d);
        EXPECT_EQ(d->text, "see the parts");
        // The text part uses up one place of the limit, which leaves kMaxParts - 1 for
        // attachments.
        CO_REQUIRE(d->attachments.size() == mime::kMaxParts - 1);
        // (kMaxParts + 500) - (kMaxParts - 1) = 501 attachments are left out.
        EXPECT_EQ(d->parts_not_shown, 501u);
        const auto& last = d->attachments.back();
        // Counting from 0, the last of kMaxParts - 1 names carries the number kMaxParts - 2.
        EXPECT_EQ(last.filename, "p" + std::to_string(mime::kMaxParts - 2) + ".bin");
        // The ids are the server's: the last listed part fetched by its id.
        auto part = co_await fetch_part(*s, folder, *uid, last.id);
        CO_REQUIRE_OK(part);
        EXPECT_EQ(part->attachment.filename, last.filename);
        // "PK" is the decoded content of "UEs=", so the transfer encoding has been undone.
        EXPECT_EQ(part->bytes, "PK");
        co_await logout_and_close(std::move(*s));
    });
}

// A message nested a thousand levels deep must not cost the folder its list. The row keeps its
// header fields and does without what would come from the structure.
TEST(ImapOps, DeepStructureStaysInTheList) {
    REQUIRE_SHARED(p);
    run_async([&]() -> awaitable<void> {
        auto s = co_await login(p);
        CO_REQUIRE_OK(s);
        std::string folder = peers::unique("deep");
        { auto made = co_await create_and_subscribe(*s, folder); CO_REQUIRE_OK(made); }
        std::string deep = "From: Deep <deep@example.org>\r\nSubject: deep\r\nMIME-Version: 1.0\r\n";
        // Each round writes a multipart header and opens its first part, whose headers are written
        // by the next round. No closing delimiter is ever added, so the nesting just ends with the
        // message.
        for (int i = 0; i < 1000; ++i)
            deep += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
                    std::to_string(i) + "\r\n";
        deep += "Content-Type: application/pdf; name=x.pdf\r\n\r\n%PDF\r\n";
        // An ordinary message goes in first, so the page shows whether the deep one spoils the
        // rows around it.
        auto first = co_await append_one(*s, folder, crlf("From: a@example.org\nSubject: plain\n\nhello\n"));
        CO_REQUIRE_OK(first);
        auto uid = co_await append_one(*s, folder, deep);
        CO_REQUIRE_OK(uid);
        MessagePage page{folder, std::nullopt, 50};
        auto rows = co_await list_message_page(*s, page);
        CO_REQUIRE_OK(rows);
        CO_REQUIRE(rows->size() == 2);
        const auto* row = find_uid(*rows, *uid);
        CO_REQUIRE(row);
        EXPECT_EQ(row->subject, "deep");
        EXPECT_EQ(row->from, (Address{"Deep", "deep@example.org"}));
        // The PDF at the bottom is not reported and the preview is empty, while the subject and
        // the sender are still read.
        EXPECT_FALSE(row->has_attachments);
        EXPECT_EQ(row->preview, "");
        auto d = co_await fetch_message_detail(*s, folder, *uid);
        // Opening the message must also succeed. Beyond that, only the subject is checked.
        CO_REQUIRE_OK(d);
        EXPECT_EQ(d->subject, "deep");
        co_await logout_and_close(std::move(*s));
    });
}

// A message delivered after the session selected its folder opens, and its
// parts and bytes are found, without the session selecting anew.
TEST(ImapOps, AMessageThatArrivedAfterTheSelectOpens) {
    REQUIRE_SHARED(p);
    run_async([&]() -> awaitable<void> {
        auto viewer = co_await login(p);
        CO_REQUIRE_OK(viewer);
        // Delivery goes through a second session, so the viewer does not learn of the new message
        // from a command of its own.
        auto sender = co_await login(p);
        CO_REQUIRE_OK(sender);
        std::string folder = peers::unique("arrived");
        { auto made = co_await create_and_subscribe(*viewer, folder); CO_REQUIRE_OK(made); }
        { auto first = co_await append_one(*viewer, folder, kNoId); CO_REQUIRE_OK(first); }
        // Each road in turn, each with a message delivered after its SELECT.
        for (int road = 0; road < 3; ++road) {
            { auto sel = co_await select_folder(*viewer, folder, false); CO_REQUIRE_OK(sel); }
            auto uid = co_await append_one(*sender, folder, kNested);
            CO_REQUIRE_OK(uid);
            // This pins down the situation under test: the viewer still has the folder selected,
            // and the UID it expected next is not above the new one. The message therefore lies
            // beyond what the session knew at its SELECT.
            CO_REQUIRE(viewer->selected && viewer->selected->name == folder);
            EXPECT_LE(viewer->selected->uid_next, *uid);
            // Each round tries one call only, because a call that finds the message may bring the
            // session up to date and make the next one pass for the wrong reason.
            if (road == 0) {
                auto d = co_await fetch_message_detail(*viewer, folder, *uid);
                CO_REQUIRE_OK(d);
                EXPECT_EQ(d->subject, "Quarterly report");
            } else if (road == 1) {
                auto part = co_await fetch_part(*viewer, folder, *uid, "2");
                CO_REQUIRE_OK(part);
                EXPECT_EQ(part->bytes, "%PDF-1.4 test");
            } else {
                auto raw = co_await fetch_raw_message(*viewer, folder, *uid);
                CO_REQUIRE_OK(raw);
                EXPECT_EQ(*raw, kNested);
            }
            // A UID past every message is still not found, after one more try.
            auto missing = co_await fetch_message_detail(*viewer, folder, *uid + 100);
            CO_REQUIRE(!missing);
            EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
            // Leave the folder so that the next road selects it again.
            { auto other = co_await select_folder(*viewer, "INBOX", false); CO_REQUIRE_OK(other); }
        }
        co_await logout_and_close(std::move(*sender));
        co_await logout_and_close(std::move(*viewer));
    });
}

// Damaged bodies as the server stores them read alike on every road: the
// list preview, the view's text and attachment size, and the saved part.
TEST(ImapOps, DamagedBodiesReadAlikeInTheListTheViewAndTheSavedPart) {
    REQUIRE_SHARED(p);
    run_async([&]() -> awaitable<void> {
        auto s = co_await login(p);
        CO_REQUIRE_OK(s);
        std::string folder = peers::unique("damaged");
        { auto made = co_await create_and_subscribe(*s, folder); CO_REQUIRE_OK(made); }
        // The same damaged base64 serves as text body and as attachment. In "SGk=SGk=" the padding
        // in the middle must not end the decoding. In the second body the characters outside the
        // alphabet and the line break are skipped and the missing padding is tolerated: "Hello ",
        // "wor", "ld!" and "!" make "Hello world!!".
        struct Case {
            std::string body, want;
        } cases[] = {{"SGk=SGk=", "HiHi"}, {"SGVsbG8g!!d29y\r\nbGQ*hIQ", "Hello world!!"}};
        for (const auto& c : cases) {
            std::string msg = "From: a@example.org\r\nSubject: damaged\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                              "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" + c.body +
                              "\r\n--b\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\n" + c.body + "\r\n--b--\r\n";
            auto uid = co_await append_one(*s, folder, msg);
            CO_REQUIRE_OK(uid);
            std::vector<uint32_t> one{*uid};
            { auto sel = co_await select_folder(*s, folder, false); CO_REQUIRE_OK(sel); }
            auto list = co_await fetch_summaries(*s, folder, one);
            CO_REQUIRE_OK(list);
            CO_REQUIRE(list->size() == 1);
            // Both results are short and on one line, so the preview equals the decoded text in
            // full.
            EXPECT_EQ(list->front().preview, c.want);
            auto d = co_await fetch_message_detail(*s, folder, *uid);
            CO_REQUIRE_OK(d);
            EXPECT_EQ(d->text, c.want);
            CO_REQUIRE(d->attachments.size() == 1);
            // The size counts decoded bytes, 4 and 13 here, and so matches what the saved part
            // will hold.
            EXPECT_EQ(d->attachments[0].size, c.want.size());
            // The id comes from the detail just read, as it would when a listed attachment is
            // saved.
            auto part = co_await fetch_part(*s, folder, *uid, d->attachments[0].id);
            CO_REQUIRE_OK(part);
            EXPECT_EQ(part->bytes, c.want);
        }
        // A multipart whose delimiter never appears is listed and opens as its text.
        auto uid = co_await append_one(*s, folder,
                                       "From: a@example.org\r\nSubject: no delimiter\r\nMIME-Version: 1.0\r\n"
                                       "Content-Type: multipart/mixed; boundary=\"zzz\"\r\n\r\nHello there,\r\nthis is text.\r\n");
        CO_REQUIRE_OK(uid);
        auto d = co_await fetch_message_detail(*s, folder, *uid);
        CO_REQUIRE_OK(d);
        std::vector<uint32_t> one{*uid};
        auto list = co_await fetch_summaries(*s, folder, one);
        CO_REQUIRE_OK(list);
        CO_REQUIRE(list->size() == 1);
        // The preview puts the two lines on one, with a space for the line break and nothing at
        // the end.
        EXPECT_EQ(list->front().preview, "Hello there, this is text.");
        // The parser hands the text over with its line breaks as LF.
        EXPECT_EQ(d->text, "Hello there,\nthis is text.\n");
        // The detail has a preview of its own, which must agree with the one in the list.
        EXPECT_EQ(d->preview, "Hello there, this is text.");
        // The body that could not be split is shown as text and must not be offered as an
        // attachment as well.
        EXPECT_TRUE(d->attachments.empty());
        co_await logout_and_close(std::move(*s));
    });
}
