/*
 * Checks the three list helpers behind a mail conversation. collect_reference_ids gathers ids in
 * order of use, collect_id_set cleans them and keeps the first 20, so the gathering order decides
 * which ids survive, and sort_thread_records puts messages in reading order.
 */
#include "core/imap/conversation.h"

#include <gtest/gtest.h>

using namespace pevo_core;
using namespace pevo_core::imap;

TEST(ReferenceIds, RootThenNearestAncestorFirst) {
    MessageSummary s;
    s.message_id = "a";
    s.in_reply_to = "b";
    s.references = {"c", "d", "e"};
    EXPECT_EQ(collect_reference_ids(s), (std::vector<std::string>{"a", "b", "c", "e", "d"}));
    MessageSummary none;
    EXPECT_TRUE(collect_reference_ids(none).empty());

    // A chain longer than the cap keeps its root.
    MessageSummary longer;
    for (int i = 0; i < 30; ++i) longer.references.push_back("r" + std::to_string(i) + "@x");
    auto ids = collect_id_set(collect_reference_ids(longer));
    ASSERT_EQ(ids.size(), 20u);
    EXPECT_EQ(ids[0], "r0@x");
    // The 20 places go to r0 and then r29 back to r11, so r1 to r10 are dropped.
    EXPECT_EQ(ids[1], "r29@x");
}

TEST(IdSet, CleaningAndBounds) {
    std::string id500(500, 'x'), id501(501, 'y');
    // Blanks and repeated angle brackets are stripped before duplicates are compared, so "a@x"
    // counts once. Ids with an inner blank, a non-ASCII byte or more than 500 bytes are left out.
    auto out = collect_id_set({" <a@x> ", "<<b@x>>", "<>", "a@x", "c d", "\xc3\xa9@x", id501, id500, "", "  <c@x>  "});
    EXPECT_EQ(out, (std::vector<std::string>{"a@x", "b@x", id500, "c@x"}));
    std::vector<std::string> many;
    for (int i = 0; i < 25; ++i) many.push_back("id" + std::to_string(i));
    auto capped = collect_id_set(many);
    ASSERT_EQ(capped.size(), 20u);
    EXPECT_EQ(capped.back(), "id19");
}

TEST(ThreadOrder, ByInstantThenFolderThenUid) {
    auto rec = [](std::string date, std::string folder, uint32_t uid, std::string tag) {
        MessageSummary s;
        s.date = std::move(date);
        s.folder = std::move(folder);
        s.uid = uid;
        s.subject = std::move(tag);
        return s;
    };
    std::vector<MessageSummary> v{
        rec("2024-01-01T10:00:00+02:00", "INBOX", 5, "b"),  // 08:00Z
        rec("2024-01-01T09:00:00Z", "INBOX", 1, "c"),
        rec("2024-01-01T07:30:00.500Z", "Sent", 9, "a"),
        rec("", "INBOX", 3, "first"),
        rec("2024-01-01T08:00:00Z", "INBOX", 2, "b0"),  // same instant as "b", lower UID
        rec("2024-01-01T08:00:00Z", "INBOX", 2, "b1"),  // equal keys keep their order
    };
    sort_thread_records(v);
    std::vector<std::string> order;
    for (auto& s : v) order.push_back(s.subject);
    // An empty date sorts first, and b0 precedes b although b was listed earlier: same instant and
    // folder, UID 2 before 5.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "a", "b0", "b1", "b", "c"}));
}
