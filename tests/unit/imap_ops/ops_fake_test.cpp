// Operations against a scripted server, for answers dovecot does not give: a
// refused CHARSET, a FETCH without ENVELOPE, a refused preview, STATUS under
// another spelling of INBOX, PERMANENTFLAGS without "\*".
#include "core/imap/fetch_ops.h"
#include "core/imap/folders_ops.h"
#include "core/imap/select_ops.h"
#include "core/imap/store_ops.h"
#include "core/imap/summary_ops.h"

#include "tests/support/fake_imap_session.h"
#include "tests/support/fake_server.h"
#include "tests/support/short_limits.h"
#include "tests/support/run_async.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace pevo_core;
using namespace pevo_core::imap;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using ostrel_test::FakeServer;
using ostrel_test::on_session;
using ostrel_test::run_async;
using ostrel_test::short_limits;

namespace {

// Puts the IMAP literal prefix in front of a text, with the byte count taken from the text itself,
// so that a scripted body can be edited without recounting: literal("hello") gives "{5}", CRLF,
// "hello". The count is what ends a literal, so the text may hold CRLFs of its own, as the header
// block below does.
std::string literal(const std::string& s) { return "{" + std::to_string(s.size()) + "}\r\n" + s; }

// The positions matter: date, subject and sender list come first, then six NILs, then the message
// id. The +0200 date is there to be converted, 10:00 becoming 08:00Z in the rows, and the angle
// brackets around the id are gone in the result. The closing parenthesis ends the envelope only,
// so each use must still close the FETCH response.
const std::string kEnvelope =
    "ENVELOPE (\"Tue, 3 Jun 2025 10:00:00 +0200\" \"Hi\" ((\"Ann\" NIL \"ann\" \"x.org\")) NIL NIL NIL NIL NIL NIL "
    "\"<m@x>\")";

}  // namespace

// Follows one selection through search, summaries and flag changes. The script fixes the order of
// commands and their tags P1, P2 and so on, so one command more or fewer on the client side shifts
// each later tag and breaks the expectations after it.
TEST(ImapOpsScripted, SearchRetriesWithoutCharsetAndSummariesFallBack) {
    // UID 7 is answered without ENVELOPE and BODYSTRUCTURE, so these lines are what its row is
    // built from. The multipart/mixed type, written here with capitals, is what makes the row
    // report attachments.
    std::string header = "Subject: From the header\r\nFrom: b@x.org\r\nContent-Type: Multipart/Mixed; boundary=z\r\n\r\n";
    FakeServer server;
    // P5 and P6 are both expected before either is answered, so the client must send the two
    // preview fetches without waiting in between. The plain text message is asked for 2048 bytes,
    // the HTML one for 8192. In the P4 answer UID 8 lacks FLAGS and still becomes a row, while UID
    // 99 was not in the search result and must not.
    server.send("* OK [CAPABILITY IMAP4rev1 ESEARCH] ready\r\n")
        .expect_line("P1 SELECT \"INBOX\"")
        .send("* OK [PERMANENTFLAGS (\\Seen \\Deleted)] limited\r\nP1 OK [READ-WRITE] done\r\n")
        .expect_line("P2 UID SEARCH RETURN (ALL) CHARSET UTF-8 UNDELETED FLAGGED")
        .send("P2 NO [BADCHARSET (US-ASCII)] no charsets\r\n")
        .expect_line("P3 UID SEARCH RETURN (ALL) UNDELETED FLAGGED")
        .send("* ESEARCH (TAG \"P3\") UID ALL 5,7:8\r\nP3 OK done\r\n")
        .expect_line("P4 UID FETCH 5,7:8 (" + std::string(kSummaryItems) + ")")
        .send("* 1 FETCH (UID 5 FLAGS () " + kEnvelope +
              " BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL))\r\n"
              "* 2 FETCH (UID 7 FLAGS (\\Seen))\r\n"
              "* 3 FETCH (UID 8 " + kEnvelope +
              " BODYSTRUCTURE (\"text\" \"html\" NIL NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL))\r\n"
              "* 9 FETCH (UID 99 FLAGS () " + kEnvelope + ")\r\n"
              "P4 OK done\r\n")
        .expect_line("P5 UID FETCH 5 (UID BODY.PEEK[TEXT]<0.2048>)")
        .expect_line("P6 UID FETCH 8 (UID BODY.PEEK[TEXT]<0.8192>)")
        .send("* 1 FETCH (UID 5 BODY[TEXT]<0> " + literal("hello") + ")\r\nP5 OK done\r\nP6 NO not now\r\n")
        .expect_line("P7 UID FETCH 7 (" + std::string(kHeaderOnlyItems) + ")")
        .send("* 2 FETCH (UID 7 FLAGS (\\Seen) BODY[HEADER] " + literal(header) + ")\r\nP7 OK done\r\n")
        // Flags on the same selection: $MDNSent is refused, not sent.
        .expect_line("P8 UID STORE 1:3,7 +FLAGS.SILENT (\\Seen)")
        .send("P8 OK done\r\n")
        .expect_line("P9 NOOP")
        .send("P9 OK done\r\n");
    on_session(server, [&](ImapSession& s) -> awaitable<void> {
        search::SearchQuery q;
        q.flagged = true;
        std::string folder = "INBOX";
        auto rows = co_await search_messages(s, folder, q, 10);
        // Failures inside the session body are reported with ADD_FAILURE or EXPECT and a
        // co_return, because the ASSERT macros expand to a plain return, which a coroutine may not
        // contain.
        if (!rows) {
            ADD_FAILURE() << rows.error().text();
            co_return;
        }
        // The PERMANENTFLAGS answer to P1 has no "\*", so selecting INBOX also leaves a note in
        // the session that INBOX takes no keywords.
        EXPECT_EQ(s.keyword_folders->inbox(), InboxKeywords::No);
        EXPECT_FALSE(folder_accepts_keywords(s.selected->permanent_flags));
        EXPECT_EQ(rows->size(), 3u);
        // EXPECT does not stop the test, so the size has to be checked again before rows are
        // indexed.
        if (rows->size() != 3) co_return;
        // Rows come back with the highest UID first, although the search and the fetch answered in
        // ascending order.
        EXPECT_EQ((*rows)[0].uid, 8u);
        // P6 was refused with NO. That costs the row its preview only; neither the row nor the
        // whole listing fails.
        EXPECT_EQ((*rows)[0].preview, "");
        EXPECT_EQ((*rows)[0].date, "2025-06-03T08:00:00Z");
        EXPECT_EQ((*rows)[1].uid, 7u);
        EXPECT_EQ((*rows)[1].subject, "From the header");
        EXPECT_TRUE((*rows)[1].flags.seen);
        EXPECT_TRUE((*rows)[1].has_attachments);
        EXPECT_EQ((*rows)[2].uid, 5u);
        EXPECT_EQ((*rows)[2].preview, "hello");
        EXPECT_EQ((*rows)[2].message_id, "m@x");

        // Deliberately out of order: the client sorts and joins the UIDs, so 7, 1, 2, 3 goes out
        // as 1:3,7.
        std::vector<uint32_t> uids{7, 1, 2, 3};
        std::vector<MessageFlag> add{MessageFlag::Seen, MessageFlag::MdnSent}, none;
        // Success carries the list of flags that were left out, so a partly applied change is not
        // an error. P8 follows P7 directly, which shows that the folder selected by the search is
        // used again without another SELECT.
        auto refused = co_await store_flags(s, folder, uids, add, none);
        EXPECT_TRUE(refused);
        if (refused) {
            EXPECT_EQ(*refused, std::vector<MessageFlag>{MessageFlag::MdnSent});
        }
        std::vector<std::string> kw{"Work"}, nokw;
        // The one keyword is refused from what the selection already told, so no STORE goes out
        // and the next scripted command is the NOOP.
        auto kw_refused = co_await store_keywords(s, folder, uids, kw, nokw);
        EXPECT_TRUE(kw_refused);
        if (kw_refused) {
            EXPECT_EQ(*kw_refused, std::vector<std::string>{"Work"});
        }
        // The folder is already selected, so this call costs a NOOP instead of a second SELECT.
        auto again = co_await select_folder(s, folder, true);
        EXPECT_TRUE(again);
    });
}

// Previews as a server may answer them: a message's part after a response
// of its flags alone, given twice (the first counts), late in the other
// command's answer, or for a message nobody asked about. Each row gets its
// own message's preview.
TEST(ImapOpsScripted, PreviewsGoToTheirRowsHoweverTheAnswersCome) {
    // The second closing parenthesis ends the FETCH response that the script opens before the
    // envelope.
    const std::string plain = " BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL))\r\n";
    const std::string html = " BODYSTRUCTURE (\"text\" \"html\" NIL NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL))\r\n";
    FakeServer server;
    // There is no SELECT here: fetch_summaries takes the folder name but goes straight to UID
    // FETCH. UIDs 3, 5 and 6 are plain text and share P2, UID 4 is HTML and gets P3, and both
    // commands are sent before the first answer. UID 6 is answered only after P2 has completed, so
    // previews have to be matched by UID over both answers, not by the command that asked.
    server.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .expect_line("P1 UID FETCH 3:6 (" + std::string(kSummaryItems) + ")")
        .send("* 1 FETCH (UID 3 FLAGS () " + kEnvelope + plain + "* 2 FETCH (UID 4 FLAGS () " + kEnvelope + html +
              "* 3 FETCH (UID 5 FLAGS () " + kEnvelope + plain + "* 4 FETCH (UID 6 FLAGS () " + kEnvelope + plain +
              "P1 OK done\r\n")
        .expect_line("P2 UID FETCH 3,5:6 (UID BODY.PEEK[TEXT]<0.2048>)")
        .expect_line("P3 UID FETCH 4 (UID BODY.PEEK[TEXT]<0.8192>)")
        .send("* 1 FETCH (UID 3 FLAGS (\\Seen))\r\n"
              "* 9 FETCH (UID 40 BODY[TEXT]<0> " + literal("nobody asked") + ")\r\n"
              "* 3 FETCH (UID 5 BODY[TEXT]<0> " + literal("five") + ")\r\n"
              "* 1 FETCH (UID 3 BODY[TEXT]<0> " + literal("three") + ")\r\n"
              "* 3 FETCH (UID 5 BODY[TEXT]<0> " + literal("five again") + ")\r\n"
              "P2 OK done\r\n"
              "* 2 FETCH (UID 4 BODY[TEXT]<0> " + literal("<p>four</p>") + ")\r\n"
              "* 4 FETCH (UID 6 BODY[TEXT]<0> " + literal("six, late") + ")\r\n"
              "P3 OK done\r\n");
    on_session(server, [&](ImapSession& s) -> awaitable<void> {
        std::vector<uint32_t> uids{3, 4, 5, 6};
        auto rows = co_await fetch_summaries(s, "INBOX", uids);
        if (!rows) {
            ADD_FAILURE() << rows.error().text();
            co_return;
        }
        std::vector<std::pair<uint32_t, std::string>> got;
        for (const auto& r : *rows) got.emplace_back(r.uid, r.preview);
        // UID 5 keeps "five" and not "five again", UID 40 adds no row, and the tags of the HTML
        // part are stripped, "<p>four</p>" becoming "four".
        EXPECT_EQ(got, (std::vector<std::pair<uint32_t, std::string>>{
                           {6, "six, late"}, {5, "five"}, {4, "four"}, {3, "three"}}));
        EXPECT_EQ((*rows)[0].subject, "Hi") << "the rows keep what the first answer told";
    });
}

// Builds the folder list from several commands: an empty LIST for the delimiter, the full LIST, a
// LIST for special uses because the server announces them, one STATUS per selectable folder, and a
// SELECT of INBOX to learn about keywords.
TEST(ImapOpsScripted, FolderListStatusAndSpecialUse) {
    FakeServer server;
    // The three STATUS commands are expected in a row before the first answer, so they must be
    // sent together. Box is \Noselect and gets none. The answer names "inbox" in lower case and
    // must still count for INBOX.
    server.send("* OK [CAPABILITY IMAP4rev1 SPECIAL-USE LITERAL+] ready\r\n")
        .expect_line("P1 LIST \"\" \"\"")
        .send("* LIST (\\Noselect) \"/\" \"\"\r\nP1 OK done\r\n")
        .expect_line("P2 LIST \"\" \"*\"")
        .send("* LIST () \"/\" INBOX\r\n* LIST () \"/\" \"Sent Items\"\r\n* LIST () \"/\" Stuff\r\n"
              "* LIST (\\Noselect) \"/\" Box\r\nP2 OK done\r\n")
        .expect_line("P3 LIST (SPECIAL-USE) \"\" \"*\"")
        .send("* LIST (\\Trash) \"/\" Stuff\r\nP3 OK done\r\n")
        .expect_line("P4 STATUS \"INBOX\" (MESSAGES UNSEEN)")
        .expect_line("P5 STATUS \"Sent Items\" (MESSAGES UNSEEN)")
        .expect_line("P6 STATUS \"Stuff\" (MESSAGES UNSEEN)")
        .send("* STATUS inbox (MESSAGES 3 UNSEEN 1)\r\nP4 OK done\r\n* STATUS \"Sent Items\" (MESSAGES 2)\r\n"
              "P5 OK done\r\nP6 NO busy\r\n")
        .expect_line("P7 SELECT \"INBOX\"")
        .send("* OK [PERMANENTFLAGS (\\Seen \\*)] ok\r\nP7 OK done\r\n");
    on_session(server, [&](ImapSession& s) -> awaitable<void> {
        auto list = co_await fetch_folder_list(s, true);
        if (!list) {
            ADD_FAILURE() << list.error().text();
            co_return;
        }
        std::vector<std::string> paths;
        for (auto& f : *list) paths.push_back(f.path);
        // Box stays in the list although it cannot be opened; it is only marked as not selectable.
        EXPECT_EQ(paths, (std::vector<std::string>{"INBOX", "Sent Items", "Stuff", "Box"}));
        if (list->size() != 4) co_return;
        EXPECT_EQ((*list)[0].total, 3u);
        EXPECT_EQ((*list)[0].unread, 1u);
        // No special use was announced for "Sent Items", so this role comes from the folder's
        // name. Stuff is the opposite case, with a name that says nothing and the \Trash attribute
        // from P3.
        EXPECT_EQ((*list)[1].role, FolderRole::Sent);
        EXPECT_EQ((*list)[1].total, 2u);
        EXPECT_EQ((*list)[2].role, FolderRole::Trash);
        // STATUS for Stuff was refused with NO. The folder is still listed, with a count of zero,
        // and the list as a whole succeeds.
        EXPECT_EQ((*list)[2].total, 0u);
        EXPECT_FALSE((*list)[3].selectable);
        // Only INBOX was selected, and its "\*" is taken to hold for the other folders too, even
        // for Box.
        for (auto& f : *list) EXPECT_TRUE(f.keywords) << f.path;
        EXPECT_EQ(s.namespace_cache->delimiter, "/");
    });
}

TEST(ImapOpsScripted, PagingSelectionAndAppendRefusals) {
    FakeServer server;
    // Without LITERAL+ each APPEND stops after "{2}" until the server sends "+ go". The two bytes
    // are then read by count, and the empty line expected after them is the CRLF that ends the
    // command itself.
    server.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .expect_line("P1 SELECT \"Gone\"")
        .send("P1 NO [NONEXISTENT] no such mailbox\r\n")
        .expect_line("P2 SELECT \"Gone\"")
        .send("P2 BAD bad name\r\n")
        .expect_line("P3 SELECT \"INBOX\"")
        .send("P3 OK done\r\n")
        .expect_line("P4 UID SEARCH UID 1:41 UNDELETED")
        .send("* SEARCH 57 40 3 40\r\nP4 OK done\r\n")
        .expect_line("P5 UID FETCH 3,40 (" + std::string(kSummaryItems) + ")")
        .send("P5 OK done\r\n")
        .expect_line("P6 UID FETCH 3,40 (" + std::string(kHeaderOnlyItems) + ")")
        .send("P6 NO gone\r\n")
        .expect_line("P7 NOOP")
        .send("P7 NO whatever\r\n")
        .expect_line("P8 NOOP")
        .send("P8 OK done\r\n")
        .expect_line("P9 APPEND \"Drafts\" (\\Seen \\Draft) \"05-Mar-2024 07:07:02 +0000\" {2}")
        .send("+ go\r\n")
        .read_bytes(2)
        .expect_line("")
        .send("P9 NO [OVERQUOTA] full\r\n")
        .expect_line("P10 APPEND \"Nope\" {2}")
        .send("+ go\r\n")
        .read_bytes(2)
        .expect_line("")
        .send("P10 NO [TRYCREATE] create it first\r\n");
    on_session(server, [&](ImapSession& s) -> awaitable<void> {
        std::string gone = "Gone", inbox = "INBOX";
        // A NO with the NONEXISTENT code becomes NotFound and carries the server's own words. The
        // BAD answer to the same command below gets the general "failed" text instead.
        auto no = co_await select_folder(s, gone, false);
        EXPECT_FALSE(no);
        if (!no) {
            EXPECT_EQ(no.error().kind(), ErrorKind::NotFound);
            EXPECT_EQ(no.error().text(), "folder \"Gone\" cannot be opened: no such mailbox");
        }
        // A refused SELECT must leave no selection behind; the next call therefore sends SELECT
        // again and not a NOOP.
        EXPECT_FALSE(s.selected);
        auto bad = co_await select_folder(s, gone, false);
        EXPECT_FALSE(bad);
        if (!bad) {
            EXPECT_EQ(bad.error().text(), "SELECT \"Gone\" failed: bad name");
        }

        // The bound 42 is exclusive, so the search runs over 1:41.
        MessagePage page{inbox, 42, 10};
        auto rows = co_await list_message_page(s, page);  // 57 is dropped, 40 once
        EXPECT_TRUE(rows);
        // P5 succeeds without a single row, so both UIDs are asked for again by header only, and
        // that is refused. Messages that cannot be read this way are left out, and the page is
        // empty rather than an error.
        if (rows) {
            EXPECT_TRUE(rows->empty());
        }
        // A page of zero messages needs no search. Its NOOP is answered with NO, and the call
        // succeeds all the same.
        MessagePage none{inbox, std::nullopt, 0};
        auto empty = co_await list_message_page(s, none);  // NOOP, then no search
        EXPECT_TRUE(empty);
        // No UID lies below 1, so the range would be empty and the search is skipped here as well.
        MessagePage low{inbox, 1, 10};
        auto below = co_await list_message_page(s, low);
        EXPECT_TRUE(below);

        std::string drafts = "Drafts", nope = "Nope", raw = "hi";
        std::vector<MessageFlag> flags{MessageFlag::Seen, MessageFlag::Draft}, noflags;
        // The single-digit day, hour and minute check the zero padding of the APPEND date,
        // "05-Mar-2024 07:07:02 +0000". The value is a UTC time, hence the zero offset.
        auto when = std::chrono::sys_days{std::chrono::year{2024} / std::chrono::March / 5} + std::chrono::hours{7} +
                    std::chrono::minutes{7} + std::chrono::seconds{2};
        std::optional<std::chrono::sys_seconds> date = when, nodate;
        // OVERQUOTA has no error kind of its own here: it comes back as Protocol, with the code
        // removed and the text "full" kept.
        auto full = co_await append_message(s, drafts, flags, date, raw);
        EXPECT_FALSE(full);
        if (!full) {
            EXPECT_EQ(full.error().kind(), ErrorKind::Protocol);
            EXPECT_EQ(full.error().text(), "APPEND failed: full");
        }
        // With no flags and no date, both arguments are missing from the command altogether.
        // TRYCREATE is the server's way to say that the target folder does not exist, so it maps
        // to NotFound.
        auto missing = co_await append_message(s, nope, noflags, nodate, raw);
        EXPECT_FALSE(missing);
        if (!missing) {
            EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
            EXPECT_EQ(missing.error().text(), "folder \"Nope\" not found");
        }
    });
}

// dovecot takes NUL bytes in a plain literal as well as in a binary one, so
// only a scripted server shows which one goes: a binary literal (RFC 3516)
// to a server with BINARY, with or without LITERAL+, and nothing at all to a
// server without it.
TEST(ImapOpsScripted, AMessageWithNulBytesGoesAsABinaryLiteralOrNotAtAll) {
    // The length is given because a string built from the bare text would end at the first NUL,
    // after "Subject: a", which is 10 bytes instead of 21.
    const std::string raw = std::string("Subject: a\0b\r\n\r\nx\0y\r\n", 21);
    const std::string size = std::to_string(raw.size());
    for (bool literal_plus : {false, true}) {
        FakeServer server;
        server.send(std::string("* OK [CAPABILITY IMAP4rev1 BINARY") + (literal_plus ? " LITERAL+" : "") + "] ready\r\n");
        // With LITERAL+ the size carries a "+" and the client sends the bytes at once, so the
        // script must not offer a "+ go". In the other branch the client waits for it.
        if (literal_plus) {
            server.expect_line("P1 APPEND \"Box\" ~{" + size + "+}");
        } else {
            server.expect_line("P1 APPEND \"Box\" ~{" + size + "}").send("+ go\r\n");
        }
        // The message contains CRLFs, so it is read by count and not by line. The empty line after
        // it is the end of the APPEND command.
        server.read_bytes(raw.size()).expect_line("").send("P1 OK [APPENDUID 7 3] stored\r\n");
        on_session(server, [&](ImapSession& s) -> awaitable<void> {
            auto r = co_await append_message(s, "Box", {}, std::nullopt, raw);
            EXPECT_TRUE(r) << (r ? "" : r.error().text());
        });
        EXPECT_NE(server.received().find(raw), std::string::npos) << "the bytes went as they are";
    }
    // LITERAL+ alone is not enough, since it only removes the wait and says nothing about NUL
    // bytes. The script expects no command, as the append has to fail before anything of it is
    // sent.
    FakeServer plain;
    plain.send("* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n");
    on_session(plain, [&](ImapSession& s) -> awaitable<void> {
        auto r = co_await append_message(s, "Box", {}, std::nullopt, raw);
        EXPECT_FALSE(r);
    });
    EXPECT_EQ(plain.received().find("APPEND"), std::string::npos);
}

// A server may answer BODY[] of a message holding NUL bytes with a binary
// literal ("~{n}", RFC 3516) although the client asked for no BINARY: the
// message is there and reads back whole, as a record and as raw bytes, also
// when the literal is large enough to be read apart.
TEST(ImapOpsScripted, AMessageWithNulBytesComesBackInABinaryLiteral) {
    // An array, so that sizeof knows the length with the NUL bytes inside; the 1 taken off is the
    // terminator the compiler adds.
    static constexpr char kSmall[] = "Subject: a\0b\r\nFrom: x@y.org\r\n\r\nbody \0 here\r\n";
    const std::string small(kSmall, sizeof kSmall - 1);
    // 2 << 20 is 2097152 bytes of filler. The NUL comes after it, near the very end, so a reader
    // that loses bytes on the large path shows up in the comparison.
    const std::string large = "Subject: big\r\n\r\n" + std::string(2 << 20, 'z') + std::string("\0\r\n", 3);
    for (const std::string* raw : {&small, &large}) {
        // RFC822.SIZE and the literal announce the same number, taken from the message, and the
        // closing parenthesis follows the last byte directly. A wrong count would make the client
        // read the rest of the response out of step.
        const std::string answer = "* 1 FETCH (UID 3 FLAGS (\\Seen) INTERNALDATE \"03-Jun-2025 10:00:00 +0200\" RFC822.SIZE " +
                                   std::to_string(raw->size()) + " BODY[] ~{" + std::to_string(raw->size()) + "}\r\n" +
                                   *raw + ")\r\n";
        FakeServer server;
        // Both calls send the same FETCH, and the second goes out on the selection made by the
        // first. BODY.PEEK keeps the server from setting \Seen, while the answer names the item
        // BODY[].
        server.send("* OK [CAPABILITY IMAP4rev1 BINARY] ready\r\n")
            .expect_line("P1 SELECT \"Box\"")
            .send("* OK [PERMANENTFLAGS (\\Seen \\Deleted \\*)] ok\r\nP1 OK [READ-WRITE] done\r\n")
            .expect_line("P2 UID FETCH 3 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])")
            .send(answer + "P2 OK done\r\n")
            .expect_line("P3 UID FETCH 3 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])")
            .send(answer + "P3 OK done\r\n");
        on_session(server, [&](ImapSession& s) -> awaitable<void> {
            auto bytes = co_await fetch_raw_message(s, "Box", 3);
            EXPECT_TRUE(bytes && *bytes == *raw) << (bytes ? "other bytes" : bytes.error().text());
            auto detail = co_await fetch_message_detail(s, "Box", 3);
            EXPECT_TRUE(detail) << (detail ? "" : detail.error().text());
        });
    }
}

// A folder whose keyword table is full still announces "\\*" and refuses
// only the STORE, and the whole of it: the system flags go in a STORE of
// their own, and a refused keyword is left out like one the folder does not
// allow; of several, those the folder already holds are still stored.
TEST(ImapOpsScripted, KeywordsAFullFolderRefusesAtStoreTimeAreLeftOut) {
    // Holds the answer without its tag, because three different commands are refused with it.
    const std::string full = "NO Too many user flags in mailbox\r\n";
    FakeServer server;
    // Of store_flags, P2 carries the system flags, P3 the keyword to add and P4 the one to remove,
    // so the refusal of P3 must not stop P4. Of store_keywords, P5 removes first, P6 adds both
    // keywords in one STORE, and after its refusal P7 and P8 try them one at a time.
    server.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .expect_line("P1 SELECT \"INBOX\"")
        .send("* OK [PERMANENTFLAGS (\\Seen \\Deleted \\Flagged \\*)] ok\r\nP1 OK [READ-WRITE] done\r\n")
        .expect_line("P2 UID STORE 5,7 +FLAGS.SILENT (\\Seen \\Flagged)")
        .send("P2 OK done\r\n")
        .expect_line("P3 UID STORE 5,7 +FLAGS.SILENT ($Forwarded)")
        .send("P3 " + full)
        .expect_line("P4 UID STORE 5,7 -FLAGS.SILENT ($MDNSent)")
        .send("P4 OK done\r\n")
        .expect_line("P5 UID STORE 5,7 -FLAGS.SILENT (old)")
        .send("P5 OK done\r\n")
        .expect_line("P6 UID STORE 5,7 +FLAGS.SILENT (held fresh)")
        .send("P6 " + full)
        .expect_line("P7 UID STORE 5,7 +FLAGS.SILENT (held)")
        .send("P7 OK done\r\n")
        .expect_line("P8 UID STORE 5,7 +FLAGS.SILENT (fresh)")
        .send("P8 " + full)
        .expect_line("P9 UID STORE 5,7 +FLAGS.SILENT (other)")
        .send("P9 NO [NOPERM] not yours\r\n");
    on_session(server, [&](ImapSession& s) -> awaitable<void> {
        const std::string folder = "INBOX";
        const std::vector<uint32_t> uids{5, 7};
        const std::vector<MessageFlag> add{MessageFlag::Seen, MessageFlag::Forwarded, MessageFlag::Flagged},
            remove{MessageFlag::MdnSent};
        // Seen and Flagged went through in P2, so Forwarded alone is reported, although it stands
        // between them in the request.
        auto flags = co_await store_flags(s, folder, uids, add, remove);
        EXPECT_TRUE(flags && *flags == std::vector<MessageFlag>{MessageFlag::Forwarded})
            << (flags ? "other refusals" : flags.error().text());
        const std::vector<std::string> kw{"held", "fresh"}, old{"old"}, none;
        // P6 refuses "held" and "fresh" together and so does not tell which one is at fault. The
        // single tries do: P7 stores "held", P8 is refused, and only "fresh" is returned.
        auto keywords = co_await store_keywords(s, folder, uids, kw, old);
        EXPECT_TRUE(keywords && *keywords == std::vector<std::string>{"fresh"})
            << (keywords ? "other refusals" : keywords.error().text());
        // Any other refusal still fails the change.
        const std::vector<std::string> other{"other"};
        auto refused = co_await store_keywords(s, folder, uids, other, none);
        EXPECT_FALSE(refused);
        if (!refused) {
            EXPECT_EQ(refused.error(), protocol_error("STORE failed: not yours"));
        }
    });
}

// Moving or expunging a whole large folder is answered with an EXPUNGE line per
// message, more lines than one command may keep: they are read, not kept.
TEST(ImapOpsScripted, AMoveOrExpungeOfMoreMessagesThanACommandKeepsSucceeds) {
    // Ten more than the limit, so the EXPUNGE lines alone exceed what one command may keep,
    // whatever else the answer holds.
    const size_t n = kMaxKeptResponses + 10;
    std::string expunges;
    // The number is 1 each time because EXPUNGE gives sequence numbers: once message 1 is gone,
    // the next message becomes number 1.
    for (size_t i = 0; i < n; ++i) expunges += "* 1 EXPUNGE\r\n";
    const std::string all = "1:" + std::to_string(n);
    FakeServer server;
    // The COPYUID ranges must have the same length: 1:n holds n UIDs, and so does 100 to 99 + n,
    // for example 100:119 for n = 20. The code comes ahead of the flood of EXPUNGE lines and must
    // survive it.
    server.send("* OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] ready\r\n")
        .expect_line("P1 SELECT \"Big\"")
        .send("* " + std::to_string(n) + " EXISTS\r\n* OK [UIDVALIDITY 9] x\r\nP1 OK [READ-WRITE] done\r\n")
        .expect_line("P2 UID MOVE " + all + " \"Trash\"")
        .send("* OK [COPYUID 4 " + all + " 100:" + std::to_string(99 + n) + "] moved\r\n" + expunges + "P2 OK done\r\n")
        .expect_line("P3 UID EXPUNGE " + all)
        .send(expunges + "P3 OK done\r\n");
    on_session(server, [&](ImapSession& s) -> awaitable<void> {
        std::vector<uint32_t> uids(n);
        // The UIDs run from 1 to n without a gap, which is what lets the client write them as the
        // single range the script expects.
        for (size_t i = 0; i < n; ++i) uids[i] = static_cast<uint32_t>(i + 1);
        auto moved = co_await move_or_copy_uids(s, "Big", uids, "Trash");
        EXPECT_TRUE(moved) << (moved ? "" : moved.error().text());
        if (moved) {
            EXPECT_FALSE(moved->empty()) << "the COPYUID code is read";
        }
        // Takes a UID set and no folder, so it works on whatever is selected; here that is still
        // "Big" from the move.
        auto gone = co_await expunge_uids(s, all);
        EXPECT_TRUE(gone) << (gone ? "" : gone.error().text());
        // Going past the limit must not have closed the connection either, as the session would
        // then be lost after a command that succeeded.
        EXPECT_FALSE(s.conn.closed_reason.has_value());
    });
}
