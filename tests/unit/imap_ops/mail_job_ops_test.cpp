// What the mail file jobs, the scheduler and the new-mail watcher ask of a
// folder, against a scripted server: the STATUS that checks an import's
// folder, the two UID FETCH forms of an export, and the searches for
// messages not marked deleted and for a Message-ID.
#include "core/imap/fetch_ops.h"
#include "core/imap/folders_ops.h"
#include "core/imap/select_ops.h"
#include "core/imap/uidset.h"

#include "tests/support/fake_imap_session.h"
#include "tests/support/fake_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace pevo_core;
using namespace pevo_core::imap;
using boost::asio::awaitable;
using ostrel_test::FakeServer;
using ostrel_test::on_session;

// Four answers, four outcomes: a UIDVALIDITY means the folder can be read, NO means not found, BAD
// is a protocol error, and so is an OK without the value that was asked for.
TEST(MailJobOpsScripted, StatusChecksTheImportFolder) {
    // The answers contain their own tags, so the order of the rows matters: row n must answer with
    // Pn, the tag the loop below builds for the expected command.
    struct Case {
        std::string folder, wire, answer;
        std::optional<CoreError> error;  // nothing: the folder may be read
    } cases[] = {
        {"INBOX", "\"INBOX\"", "* STATUS INBOX (UIDVALIDITY 7)\r\nP1 OK done\r\n", std::nullopt},
        {"B\u00fcro", "\"B&APw-ro\"", "P2 NO [NONEXISTENT] Unknown mailbox\r\n",
         not_found_error("folder \"B\u00fcro\" not found: Unknown mailbox")},
        {"x", "\"x\"", "P3 BAD Invalid arguments\r\n", protocol_error("STATUS failed: Invalid arguments")},
        {"y", "\"y\"", "* STATUS y (MESSAGES 2)\r\nP4 OK done\r\n",
         protocol_error("STATUS reply without UIDVALIDITY")},
    };
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
    int tag = 0;
    // The whole script is laid down before the session starts; the calls inside then follow the
    // same rows in the same order.
    for (const auto& c : cases)
        server.expect_line("P" + std::to_string(++tag) + " STATUS " + c.wire + " (UIDVALIDITY)").send(c.answer);
    std::vector<Result<void>> got;
    on_session(server, [&](ImapSession& s) -> awaitable<void> {
        for (const auto& c : cases) got.push_back(co_await check_folder_readable(s, c.folder));
    });
    // Both lists are indexed together below, so a missing result must end the test here.
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        if (!cases[i].error) {
            EXPECT_TRUE(got[i]) << cases[i].folder << ": " << got[i].error().text();
        } else {
            ASSERT_FALSE(got[i]) << cases[i].folder;
            EXPECT_EQ(got[i].error(), *cases[i].error) << cases[i].folder;
        }
    }
}

TEST(MailJobOpsScripted, ExportFetchesSizesThenWholeMessages) {
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .expect_line("P1 UID FETCH 3:5,9 (UID RFC822.SIZE)")
        // 7 was not asked for; 9's size comes in two lines, and the last counts.
        .send("* 1 FETCH (UID 3 RFC822.SIZE 100)\r\n* 4 FETCH (UID 7 RFC822.SIZE 5)\r\n"
              "* 5 FETCH (UID 9 RFC822.SIZE 1)\r\n* 5 FETCH (RFC822.SIZE 200 UID 9)\r\nP1 OK done\r\n")
        .expect_line("P2 UID FETCH 3,9 (UID INTERNALDATE BODY.PEEK[])")
        .send("* 1 FETCH (UID 3 INTERNALDATE \"05-Mar-2024 07:07:02 +0000\" BODY[] {5}\r\nhello)\r\n"
              "P2 OK done\r\n")
        .expect_line("P3 UID FETCH 4 (UID RFC822.SIZE)")
        .send("P3 NO [SERVERBUG] later\r\n");
    // Optional, so that a call that never ran can be told from one that ran and failed.
    std::optional<Result<SizeList>> sizes, refused;
    std::optional<Result<FetchMap>> whole;
    on_session(server, [&](ImapSession& s) -> awaitable<void> {
        // Neighbouring UIDs are joined into a range: 3, 4, 5, 9 goes out as 3:5,9.
        const std::vector<uint32_t> uids{3, 4, 5, 9};
        sizes.emplace(co_await fetch_sizes(s, uids));
        // Given out of order, these still go out as 3,9.
        const std::vector<uint32_t> unsorted{9, 3};
        whole.emplace(co_await fetch_whole_messages(s, unsorted));
        const std::vector<uint32_t> one{4};
        refused.emplace(co_await fetch_sizes(s, one));
    });
    ASSERT_TRUE(sizes && *sizes) << (sizes ? sizes->error().text() : "not run");
    // Each UID asked for gets an entry: 4 and 5, which the server did not report, have size 0. UID
    // 7 is left out.
    EXPECT_EQ(**sizes, (SizeList{{3, 100}, {4, 0}, {5, 0}, {9, 200}}));
    ASSERT_TRUE(whole && *whole) << (whole ? whole->error().text() : "not run");
    // Unlike the sizes, a whole message the server does not send has no entry: 9 was asked for and
    // only 3 is there.
    ASSERT_EQ((*whole)->size(), 1u);
    const FetchedMessage& m = (*whole)->begin()->second;
    EXPECT_EQ((*whole)->begin()->first, 3u);
    ASSERT_NE(m.section(""), nullptr);
    // The request says BODY.PEEK[], which leaves \Seen unset, and the reply says BODY[]; the text
    // is found under the empty section name.
    EXPECT_EQ(*m.section(""), "hello");
    EXPECT_EQ(m.internal_date, "05-Mar-2024 07:07:02 +0000");
    ASSERT_TRUE(refused && !*refused);
    // The bracketed code is left out of the error text.
    EXPECT_EQ(refused->error(), protocol_error("FETCH failed: later"));
}

TEST(MailJobOpsScripted, SearchesForMessagesNotDeletedAndForAMessageId) {
    // Enough UIDs for several set texts: one search each.
    std::vector<uint32_t> many;
    // Steps of two keep the UIDs from joining into ranges. The 400 of them run from 1001 to 1799,
    // and the set text grows long enough to be split.
    for (uint32_t uid = 1001; many.size() < 400; uid += 2) many.push_back(uid);
    const auto sets = uid_set_text(many);
    // Fatal because the script below uses sets[0] to sets[2].
    ASSERT_EQ(sets.size(), 3u);
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .expect_line("P1 UID SEARCH UNDELETED")
        .send("* SEARCH 2 1\r\nP1 OK done\r\n")
        .expect_line("P2 UID SEARCH UID 10:* UNDELETED")
        .send("* SEARCH 8\r\nP2 OK done\r\n")
        .expect_line("P3 UID SEARCH UID " + sets[0] + " UNDELETED")
        .send("* SEARCH 1001\r\nP3 OK done\r\n")
        .expect_line("P4 UID SEARCH UID " + sets[1] + " UNDELETED")
        .send("P4 OK done\r\n")
        .expect_line("P5 UID SEARCH UID " + sets[2] + " UNDELETED")
        .send("* SEARCH 1799\r\nP5 OK done\r\n")
        .expect_line("P6 UID SEARCH HEADER Message-ID \"a.1@x.org\"")
        .send("* SEARCH 4\r\nP6 OK done\r\n")
        // The id that needs escaping goes nowhere; the next search is the last.
        .expect_line("P7 UID SEARCH UID 5 UNDELETED")
        .send("P7 NO [SERVERBUG] later\r\n");
    using Uids = std::vector<uint32_t>;
    std::vector<Result<Uids>> got;
    on_session(server, [&](ImapSession& s) -> awaitable<void> {
        got.push_back(co_await undeleted_uids(s));
        // The answer 8 lies below 10 and is still returned. In IMAP, 10:* also covers the highest
        // UID when that is smaller than 10, so a caller that wants only newer messages must filter
        // the result.
        got.push_back(co_await undeleted_from(s, 10));
        // One call sends P3 to P5 and joins their answers; P4 brings no SEARCH line and adds
        // nothing.
        got.push_back(co_await undeleted_among(s, many));
        got.push_back(co_await search_message_id_field(s, "a.1@x.org"));
        // The quote in this id makes the call return an empty list as a success, without using up
        // a tag.
        got.push_back(co_await search_message_id_field(s, "a\"1@x.org"));
        const Uids five{5};
        got.push_back(co_await undeleted_among(s, five));
    });
    ASSERT_EQ(got.size(), 6u);
    // Five expected lists for six results: the last is the refusal checked below. The first is {2,
    // 1} because the server's order is kept, not sorted.
    const Uids want[] = {{2, 1}, {8}, {1001, 1799}, {4}, {}};
    for (size_t i = 0; i < std::size(want); ++i) {
        ASSERT_TRUE(got[i]) << i << ": " << got[i].error().text();
        EXPECT_EQ(*got[i], want[i]) << i;
    }
    ASSERT_FALSE(got[5]);
    EXPECT_EQ(got[5].error(), protocol_error("SEARCH failed: later"));
}
