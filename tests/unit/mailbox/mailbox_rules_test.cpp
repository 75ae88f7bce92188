// The orders and limits of found messages, the thread searches' command
// texts, and the contacts a viewed message records.
#include "app/commands/mailbox.h"
#include "app/store/contacts.h"
#include "core/imap/thread_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace ovelta_lib;
using namespace pevo_core;
using namespace pevo_core::imap;

namespace {

MessageSummary msg(std::string folder, uint32_t uid, std::string date, std::optional<std::string> id = std::nullopt) {
    MessageSummary s;
    s.folder = std::move(folder);
    s.uid = uid;
    s.date = std::move(date);
    s.message_id = std::move(id);
    return s;
}

std::vector<std::string> places(const std::vector<MessageSummary>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.folder + ":" + std::to_string(m.uid));
    return out;
}

}  // namespace

TEST(SearchOrder, NewestFirstByInstantUnreadableLastTiesKept) {
    // Comparing the date strings as text would put INBOX:1 with its 10:00 above INBOX:3 with
    // 09:00, though in UTC it is an hour older. The two unreadable dates go last in the order they
    // came, so the sort has to be stable.
    std::vector<MessageSummary> hits = {
        msg("INBOX", 1, "2025-06-03T10:00:00+02:00"),  // 08:00 UTC
        msg("INBOX", 2, ""),
        msg("INBOX", 3, "2025-06-03T09:00:00+00:00"),
        msg("Sent", 4, "2025-06-03T08:00:00+00:00"),  // the same instant as INBOX:1
        msg("INBOX", 5, "not a date"),
        msg("Work", 6, "2025-06-03T12:30:00.250+03:00"),  // 09:30 UTC
    };
    commands::mailbox::sort_newest_first(hits);
    EXPECT_EQ(places(hits),
              (std::vector<std::string>{"Work:6", "INBOX:3", "INBOX:1", "Sent:4", "INBOX:2", "INBOX:5"}));
}

TEST(ThreadSearch, ChunksByCountAndBytes) {
    auto sizes = [](const std::vector<std::string>& ids) {
        std::vector<size_t> out;
        for (const auto& c : chunk_thread_ids(ids)) out.push_back(c.size());
        return out;
    };
    // Two limits close a chunk. Seven ids of 100 bytes stop at the count of five, while three of
    // 500 split after two, since 1500 bytes are too many and 1000 are not.
    EXPECT_EQ(sizes(std::vector<std::string>(7, std::string(100, 'a'))), (std::vector<size_t>{5, 2}));
    EXPECT_EQ(sizes(std::vector<std::string>(3, std::string(500, 'a'))), (std::vector<size_t>{2, 1}));
    EXPECT_EQ(sizes(std::vector<std::string>(12, "x@y")), (std::vector<size_t>{5, 5, 2}));
    // The first two ids make 1300 bytes together, so the second opens a new chunk, which the
    // one-byte id joins; it is not moved back into the first, though it would fit there.
    EXPECT_EQ(sizes({std::string(700, 'a'), std::string(600, 'b'), "c"}), (std::vector<size_t>{1, 2}));
    EXPECT_TRUE(chunk_thread_ids({}).empty());
}

TEST(ThreadSearch, CommandText) {
    auto wire = [](const ImapCommand& cmd) {
        std::string out;
        for (const auto& c : command_wire("T1", cmd, true)) out += c.bytes;
        return out;
    };
    // OR in IMAP takes exactly two keys, so the terms nest to the right and the last has no OR
    // before it: one id gives three terms and two ORs, two ids give six terms and five ORs.
    EXPECT_EQ(wire(thread_search_command({"a@x"}, true)),
              "T1 UID SEARCH RETURN (ALL) UNDELETED OR HEADER MESSAGE-ID \"<a@x>\" OR HEADER REFERENCES \"<a@x>\" "
              "HEADER IN-REPLY-TO \"<a@x>\"\r\n");
    // The quote inside the second id has to be escaped with a backslash, or it would end the
    // quoted string early. With false as the last argument the RETURN option is left out.
    EXPECT_EQ(wire(thread_search_command({"a@x", "b\"c@y"}, false)),
              "T1 UID SEARCH UNDELETED OR HEADER MESSAGE-ID \"<a@x>\" OR HEADER REFERENCES \"<a@x>\" OR HEADER "
              "IN-REPLY-TO \"<a@x>\" OR HEADER MESSAGE-ID \"<b\\\"c@y>\" OR HEADER REFERENCES \"<b\\\"c@y>\" "
              "HEADER IN-REPLY-TO \"<b\\\"c@y>\"\r\n");
}

TEST(ThreadGathering, FirstCopyStays) {
    // A message counts as met when its id or its place, folder with uid, was seen before. The
    // earliest entry survives, so INBOX must come ahead of Sent for the INBOX copy to win.
    std::vector<MessageSummary> gathered = {
        msg("INBOX", 5, "d", "origin@x"),
        msg("INBOX", 5, "d", "origin@x"),  // found again through its own id
        msg("INBOX", 9, "d", "reply@x"),
        msg("Sent", 2, "d", "reply@x"),  // the Sent copy of a message met in INBOX
        msg("Sent", 3, "d"),             // no Message-ID: only its place counts
        msg("Sent", 4, "d"),
        msg("Sent", 3, "d"),
    };
    drop_repeated_messages(gathered);
    EXPECT_EQ(places(gathered), (std::vector<std::string>{"INBOX:5", "INBOX:9", "Sent:3", "Sent:4"}));
}

TEST(ThreadGathering, KeepsTheNewestAndTheRequestedMessage) {
    auto thread = [](uint32_t origin_uid) {
        std::vector<MessageSummary> list;
        for (uint32_t i = 1; i <= 60; ++i) list.push_back(msg("INBOX", i, "2025-01-01T00:00:" + std::to_string(i)));
        // The origin takes one of the 50 places. Origin 1 is too old to stay by age, so it is
        // followed by the newest 49, uids 12 to 60; origin 30 is among the newest 50 already, so
        // uids 11 to 60 stay.
        keep_newest_with_origin(list, "INBOX", origin_uid, 50);
        return list;
    };
    auto oldest = thread(1);
    ASSERT_EQ(oldest.size(), 50u);
    EXPECT_EQ(oldest.front().uid, 1u);
    EXPECT_EQ(oldest[1].uid, 12u);
    EXPECT_EQ(oldest.back().uid, 60u);
    auto recent = thread(30);
    ASSERT_EQ(recent.size(), 50u);
    EXPECT_EQ(recent.front().uid, 11u);
    std::vector<MessageSummary> few = {msg("INBOX", 1, "a")};
    // A list under the limit is left as it is, even when the requested message is not in it.
    keep_newest_with_origin(few, "Sent", 9, 50);
    EXPECT_EQ(few.size(), 1u);
}

TEST(ViewedContacts, SenderToAndCcRecordedOnceEachFileWrittenOnce) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/ostrel-mailbox-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    store::Store st;
    st.data_dir = dir;
    st.accounts.write([](auto& list) {
        store::AccountRecord me;
        me.id = "1";
        me.email = "me@ostrel.test";
        list.push_back(me);
    });
    st.contacts.write([](auto& map) {
        map["c@x.test"] = store::Contact{"c@x.test", "Known C", 4, "2030-01-01T00:00:00+00:00"};
    });

    MessageDetail d;
    d.date = "2025-06-03T10:00:00+00:00";
    // Differs in case from the account's address, yet must still be recognised as the own one and
    // skipped.
    d.from = Address{"Me", "Me@Ostrel.test"};
    d.to = {Address{"A", "a@x.test"}, Address{" ", "no-reply@x.test"}, Address{std::nullopt, "b@x.test"}};
    d.cc = {Address{"C", "c@x.test"}, Address{std::nullopt, "broken"}};
    d.reply_to = {Address{"R", "r@x.test"}};
    d.bcc = {Address{"H", "hidden@x.test"}};
    d.read_receipt_to = Address{"N", "n@x.test"};

    EXPECT_EQ(commands::mailbox::record_correspondents(st, d), 3u);
    // The result counts the contacts recorded, not the new ones, so the same message gives 3
    // again.
    EXPECT_EQ(commands::mailbox::record_correspondents(st, d), 3u);
    // Writing goes on in the background; reading the file before this returns could find it absent
    // or old.
    contacts::wait_until_written();
    auto map = st.contacts.read([](const auto& m) { return m; });
    EXPECT_EQ(map.size(), 3u) << "only a, b and c; never the own address, a no-reply one, Reply-To, Bcc or the receipt";
    EXPECT_EQ(map.at("a@x.test"), (store::Contact{"a@x.test", "A", 2, "2025-06-03T10:00:00+00:00"}));
    EXPECT_EQ(map.at("b@x.test").count, 2u);
    // The count goes from 4 to 6 over the two calls, but the known name stays and the stored 2030
    // date is not moved back by the older message.
    EXPECT_EQ(map.at("c@x.test"), (store::Contact{"c@x.test", "Known C", 6, "2030-01-01T00:00:00+00:00"}));
    std::ifstream file(dir / "contacts.json");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(text, contacts::serialize_contacts(map));

    // Removed so that its absence later shows that a call with no one to record started no write.
    fs::remove(dir / "contacts.json");
    MessageDetail nobody;
    nobody.from = Address{std::nullopt, "me@ostrel.test"};
    EXPECT_EQ(commands::mailbox::record_correspondents(st, nobody), 0u);
    contacts::wait_until_written();
    EXPECT_FALSE(fs::exists(dir / "contacts.json")) << "nothing recorded, nothing written";
    fs::remove_all(dir);
}
