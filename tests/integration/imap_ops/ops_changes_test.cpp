// Flags, keywords, moves and deletes against the real dovecot, with MOVE and
// UIDPLUS and without them.
#include "core/imap/select_ops.h"
#include "core/imap/store_ops.h"
#include "core/imap/summary_ops.h"

#include "ops_support.h"
#include "tests/support/run_async.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel_test;
using namespace pevo_core;
using namespace pevo_core::imap;
using boost::asio::awaitable;

// The steps build on one another in one seeded folder: flags and keywords are stored, read back in
// a single fetch, then followed through a move, and the later counts rest on the earlier moves and
// deletes. A step put in the middle changes the numbers further down.
TEST(ImapOps, FlagsKeywordsMovesAndDeletes) {
    REQUIRE_SHARED(p);
    run_async([&]() -> awaitable<void> {
        auto s = co_await login(p);
        CO_REQUIRE_OK(s);
        std::string arg10 = peers::unique("flags");
        auto corpus = co_await seed(*s, arg10);
        CO_REQUIRE_OK(corpus);
        const auto& u = corpus->uids;
        std::string folder = corpus->folder;

        std::vector<uint32_t> three{u[0], u[1], u[2]};
        std::vector<MessageFlag> add{MessageFlag::Seen, MessageFlag::Flagged, MessageFlag::MdnSent}, none;
        // Three flags go onto three messages in one call. The call succeeds with a list, and an
        // empty list is the expected outcome when the server took them.
        auto refused = co_await store_flags(*s, folder, three, add, none);
        CO_REQUIRE_OK(refused);
        EXPECT_TRUE(refused->empty());
        std::vector<uint32_t> arg11{u[1]};
        std::vector<MessageFlag> arg12{};
        std::vector<MessageFlag> arg13{MessageFlag::Flagged};
        // Nothing is added here and Flagged is taken off u[1] alone, so u[0] and u[1] differ in
        // just that flag when they are read back below.
        auto off = co_await store_flags(*s, folder, arg11, arg12, arg13);
        CO_REQUIRE_OK(off);
        std::vector<uint32_t> arg14{u[0], u[1]};
        // "Work" and "WORK" differ only in case and IMAP keywords ignore case, so the two must end
        // up as one keyword. The read-back below expects the first spelling, "Work".
        std::vector<std::string> arg15{"$Pinned", "Work", "WORK"};
        std::vector<std::string> arg16{};
        auto kw = co_await store_keywords(*s, folder, arg14, arg15, arg16);
        CO_REQUIRE_OK(kw);
        EXPECT_TRUE(kw->empty());
        std::vector<uint32_t> arg17{u[1]};
        std::vector<std::string> arg18{"Home"};
        std::vector<std::string> arg19{"Work"};
        // One call both adds and removes: u[1] gains "Home" and loses "Work", while u[0] keeps
        // "Work".
        auto swap = co_await store_keywords(*s, folder, arg17, arg18, arg19);
        CO_REQUIRE_OK(swap);
        std::vector<uint32_t> arg20{u[1]};
        // A space cannot stand inside an IMAP keyword, so the call has to fail with a Parse error.
        // The exact keyword list expected for u[1] below also shows that nothing of it was stored.
        std::vector<std::string> arg21{"bad one"};
        std::vector<std::string> arg22{};
        auto badkw = co_await store_keywords(*s, folder, arg20, arg21, arg22);
        CO_REQUIRE(!badkw);
        EXPECT_EQ(badkw.error().kind(), ErrorKind::Parse);

        // u[3] was not touched by the stores above and serves as the control: if it came back as
        // seen, a store would have reached past the UIDs it was given.
        std::vector<uint32_t> arg23{u[0], u[1], u[3]};
        auto rows = co_await fetch_summaries(*s, folder, arg23);
        CO_REQUIRE_OK(rows);
        const auto* a = find_uid(*rows, u[0]);
        const auto* b = find_uid(*rows, u[1]);
        const auto* c = find_uid(*rows, u[3]);
        // The pointers are null when a UID has no row, so they are checked together before the
        // lines below read through them.
        CO_REQUIRE(a && b && c);
        EXPECT_TRUE(a->flags.seen && a->flags.flagged && a->flags.mdn_sent);
        // MdnSent shows up twice, as the mdn_sent flag and as the keyword "$MDNSent". Vector
        // equality also fixes the order of the keywords, not just their presence.
        EXPECT_EQ(a->flags.keywords, (std::vector<std::string>{"$MDNSent", "$Pinned", "Work"}));
        EXPECT_TRUE(b->flags.seen);
        EXPECT_FALSE(b->flags.flagged);
        EXPECT_EQ(b->flags.keywords, (std::vector<std::string>{"$MDNSent", "$Pinned", "Home"}));
        EXPECT_FALSE(c->flags.seen);

        std::string dest = peers::unique("moved");
        auto created = co_await create_and_subscribe(*s, dest);
        CO_REQUIRE_OK(created);
        std::vector<uint32_t> arg24{u[0], u[1]};
        // Each pair holds the UID in the source folder and the UID the message got in the
        // destination. The second half is used below to find the moved messages again.
        auto pairs = co_await move_or_copy_uids(*s, folder, arg24, dest);
        CO_REQUIRE_OK(pairs);
        CO_REQUIRE(pairs->size() == 2);
        EXPECT_EQ((*pairs)[0].first, u[0]);
        std::vector<uint32_t> arg25{u[2]};
        // Moving into the folder the message is already in succeeds with no pairs and leaves u[2]
        // in place, which the count of four below depends on.
        auto same = co_await move_or_copy_uids(*s, folder, arg25, folder);
        CO_REQUIRE_OK(same);
        EXPECT_TRUE(same->empty());
        std::vector<uint32_t> arg26{u[2]};
        std::string arg27 = peers::unique("absent");
        // A missing destination must fail as NotFound and not lose the message: u[2] is still
        // needed for the count and for the delete into dest.
        auto nowhere = co_await move_or_copy_uids(*s, folder, arg26, arg27);
        CO_REQUIRE(!nowhere);
        EXPECT_EQ(nowhere.error().kind(), ErrorKind::NotFound);

        MessagePage arg28{folder, std::nullopt, 50};
        auto left = co_await list_message_page(*s, arg28);
        CO_REQUIRE_OK(left);
        // Six messages were seeded and two moved away, so u[2] to u[5] remain.
        EXPECT_EQ(left->size(), 4u);
        MessagePage arg29{dest, std::nullopt, 50};
        auto arrived = co_await list_message_page(*s, arg29);
        CO_REQUIRE_OK(arrived);
        CO_REQUIRE(arrived->size() == 2);
        // Pages run newest first, so back() is the lowest UID in dest, which is the copy of u[0].
        // Its keywords must have come along with it.
        EXPECT_EQ(arrived->back().uid, (*pairs)[0].second);
        EXPECT_EQ(arrived->back().flags.keywords, (std::vector<std::string>{"$MDNSent", "$Pinned", "Work"}));

        std::vector<uint32_t> arg30{(*pairs)[0].second};
        std::optional<std::string> arg31{};
        // Without a trash folder the message is removed outright, which takes dest from two
        // messages to one.
        auto del = co_await delete_uids(*s, dest, arg30, arg31);
        CO_REQUIRE_OK(del);
        std::vector<uint32_t> arg32{u[2]};
        // With a trash folder given, the delete becomes a move, here of u[2] into dest.
        auto trash_move = co_await delete_uids(*s, folder, arg32, dest);
        CO_REQUIRE_OK(trash_move);
        MessagePage arg33{dest, std::nullopt, 50};
        auto after = co_await list_message_page(*s, arg33);
        CO_REQUIRE_OK(after);
        // Two arrived, one was removed and one came in as trash: 2 - 1 + 1 = 2. Had the first
        // delete left its message behind, this would be 3.
        EXPECT_EQ(after->size(), 2u);

        std::string arg34 = peers::unique("nofolder");
        std::vector<MessageFlag> arg35{};
        // Appending to a folder that does not exist has to report NotFound.
        auto missing_folder = co_await append_to_folder(*s, arg34, arg35, kNoId);
        CO_REQUIRE(!missing_folder);
        EXPECT_EQ(missing_folder.error().kind(), ErrorKind::NotFound);
        // The session is moved out of s here, so nothing may use it afterwards.
        co_await logout_and_close(std::move(*s));
    });
}

// This needs a server of its own, started with the no-move variant, so that moving and deleting
// have to work without the two extensions.
TEST(ImapOps, MoveAndExpungeWithoutMoveOrUidplus) {
    // The skip returns from the test body before the instance below is constructed, so no server
    // is started outside ctest.
    if (peers::env("OSTREL_SOURCE_DIR").empty()) GTEST_SKIP() << "run through ctest";
    peers::Instance inst("--variant no-move");
    // ASSERT_TRUE works here because this is still the plain test body. It expands to a bare
    // return, which a coroutine does not allow, hence the CO_ macros inside the lambda.
    ASSERT_TRUE(inst.started());
    run_async([&]() -> awaitable<void> {
        auto s = co_await login(inst.peers());
        CO_REQUIRE_OK(s);
        // These two checks guard the premise: with either capability present, the test could pass
        // without exercising the fallback.
        EXPECT_FALSE(s->conn.has_capability("MOVE"));
        EXPECT_FALSE(s->conn.has_capability("UIDPLUS"));
        std::string arg43 = "src";
        { auto step5 = co_await create_and_subscribe(*s, arg43); CO_REQUIRE_OK(step5); }
        std::string arg44 = "dst";
        { auto step6 = co_await create_and_subscribe(*s, arg44); CO_REQUIRE_OK(step6); }
        for (int i = 0; i < 4; ++i) { std::string arg45 = "src"; std::vector<MessageFlag> arg46{}; auto step7 = co_await append_to_folder(*s, arg45, arg46, kNoId); CO_REQUIRE_OK(step7); }
        // uid_search takes no folder and works on the selected one, so src has to be selected
        // first.
        std::string arg47 = "src";
        { auto sel = co_await select_folder(*s, arg47, true); CO_REQUIRE_OK(sel); }
        std::string arg48 = "ALL";
        auto uids = co_await uid_search(*s, arg48);
        CO_REQUIRE_OK(uids);
        CO_REQUIRE(uids->size() == 4);
        // IMAP promises no order for search results. Sorting makes index 0 the oldest message, so
        // the indexes below name definite messages.
        std::sort(uids->begin(), uids->end());
        // A message already marked \Deleted is not copied.
        std::string arg49 = "src";
        std::vector<uint32_t> arg50{(*uids)[1]};
        std::vector<MessageFlag> arg51{MessageFlag::Deleted};
        std::vector<MessageFlag> arg52{};
        { auto step8 = co_await store_flags(*s, arg49, arg50, arg51, arg52); CO_REQUIRE_OK(step8); }
        std::string arg53 = "src";
        std::vector<uint32_t> arg54{(*uids)[0], (*uids)[1], (*uids)[2]};
        std::string arg55 = "dst";
        auto moved = co_await move_or_copy_uids(*s, arg53, arg54, arg55);
        CO_REQUIRE_OK(moved);
        MessagePage arg56{"src", std::nullopt, 50};
        auto src = co_await list_message_page(*s, arg56);
        CO_REQUIRE_OK(src);
        // Three of the four UIDs were asked for and three are gone, including the one already
        // marked \Deleted: 4 - 3 = 1.
        EXPECT_EQ(src->size(), 1u);
        MessagePage arg57{"dst", std::nullopt, 50};
        auto dst = co_await list_message_page(*s, arg57);
        CO_REQUIRE_OK(dst);
        // Only uids[0] and uids[2] were copied, as uids[1] was already deleted, so three requested
        // UIDs give two arrivals.
        EXPECT_EQ(dst->size(), 2u);
        std::string arg58 = "dst";
        std::vector<uint32_t> arg59{dst->front().uid};
        std::optional<std::string> arg60{};
        { auto step9 = co_await delete_uids(*s, arg58, arg59, arg60); CO_REQUIRE_OK(step9); }
        MessagePage arg61{"dst", std::nullopt, 50};
        auto dst2 = co_await list_message_page(*s, arg61);
        CO_REQUIRE_OK(dst2);
        // One of the two messages goes and the other stays. This matters without UIDPLUS, where a
        // plain EXPUNGE removes whatever carries \Deleted and cannot be limited to given UIDs.
        EXPECT_EQ(dst2->size(), 1u);
        co_await logout_and_close(std::move(*s));
    });
}
