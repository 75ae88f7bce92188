// The folder list, its namespaces and its counts against the real dovecot.
#include "core/imap/folders_ops.h"
#include "core/imap/select_ops.h"
#include "core/imap/store_ops.h"

#include "ops_support.h"
#include "tests/support/run_async.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel_test;
using namespace pevo_core;
using namespace pevo_core::imap;
using boost::asio::awaitable;

// One nested pair of folders is created, filled and then looked up in the list, so names, counts
// and order are checked on the same entries. The special folders are expected to exist on the
// server beforehand.
TEST(ImapOps, FolderListWithRolesCountsAndUtf7Names) {
    REQUIRE_SHARED(p);
    run_async([&]() -> awaitable<void> {
        auto s = co_await login(p);
        CO_REQUIRE_OK(s);
        std::string parent = peers::unique("Entw\xc3\xbc" "rfe \xd9\x85\xd8\xb3\xd9\x88\xd8\xaf\xd8\xa9");
        // The ampersand is the shift character of modified UTF-7 and has to be written as "&-" on
        // the wire, so this name tests the escape as well as the non-ASCII letters. The slash is
        // the hierarchy separator here.
        std::string child = parent + "/\xc3\x9cnter & mehr";
        { auto step1 = co_await create_and_subscribe(*s, parent); CO_REQUIRE_OK(step1); }
        { auto step2 = co_await create_and_subscribe(*s, child); CO_REQUIRE_OK(step2); }
        // One message is appended as seen and one without flags, which gives the child a total of
        // 2 and an unread count of 1 below.
        std::vector<MessageFlag> arg36{MessageFlag::Seen};
        auto seen = co_await append_to_folder(*s, child, arg36, kEncoded);
        CO_REQUIRE_OK(seen);
        std::vector<MessageFlag> arg37{};
        auto unseen = co_await append_to_folder(*s, child, arg37, kNoId);
        CO_REQUIRE_OK(unseen);

        // The second argument asks for the message counts. The same call with false further down
        // leaves them at 0.
        auto list = co_await fetch_folder_list(*s, true);
        CO_REQUIRE_OK(list);
        // front() on an empty vector is undefined, so emptiness is ruled out first.
        CO_REQUIRE(!list->empty());
        EXPECT_EQ(list->front().path, "INBOX");
        EXPECT_EQ(list->front().role, FolderRole::Inbox);
        // The pointer refers into *list and is good only while that list lives unchanged.
        const Folder* c = nullptr;
        for (const auto& f : *list)
            if (f.path == child) c = &f;
        CO_REQUIRE(c);
        // The name is the last level alone and the parent is the full path above it, both decoded
        // to UTF-8.
        EXPECT_EQ(c->name, "\xc3\x9cnter & mehr");
        EXPECT_EQ(c->parent, parent);
        EXPECT_EQ(c->total, 2u);
        EXPECT_EQ(c->unread, 1u);
        EXPECT_TRUE(c->keywords);
        // Folders without a role are left out. Looking up a role that was not found yields an
        // empty string, so the comparison below fails with a readable message.
        std::map<FolderRole, std::string> roles;
        for (const auto& f : *list)
            if (f.role) roles[*f.role] = f.path;
        EXPECT_EQ(roles[FolderRole::Sent], "Sent");
        EXPECT_EQ(roles[FolderRole::Drafts], "Drafts");
        EXPECT_EQ(roles[FolderRole::Trash], "Trash");
        EXPECT_EQ(roles[FolderRole::Junk], "Junk");
        EXPECT_EQ(roles[FolderRole::Archive], "Archive");
        // The parent comes before its child, the special folders before both.
        auto pos = [&](const std::string& path) {
            // A path that is not in the list gives the list's size. A missing "Archive" therefore
            // fails the first check below, and a missing parent fails the second, since the child
            // is known to be present.
            return std::find_if(list->begin(), list->end(), [&](const Folder& f) { return f.path == path; }) -
                   list->begin();
        };
        EXPECT_LT(pos("Archive"), pos(parent));
        EXPECT_EQ(pos(parent) + 1, pos(child));

        auto plain = co_await fetch_folder_list(*s, false);
        CO_REQUIRE_OK(plain);
        // Without counts the totals stay 0, even for the child folder that holds two messages. The
        // path is printed to name the folder that breaks this.
        for (const auto& f : *plain) EXPECT_EQ(f.total, 0u) << f.path;

        // Selecting a decoded name works (the name goes out in modified UTF-7).
        auto sel = co_await select_folder(*s, child, false);
        CO_REQUIRE_OK(sel);
        std::string arg38 = peers::unique("no such");
        // The child folder is still selected when this call fails.
        auto nope = co_await select_folder(*s, arg38, false);
        CO_REQUIRE(!nope);
        EXPECT_EQ(nope.error().kind(), ErrorKind::NotFound);
        // In IMAP a failed SELECT leaves no mailbox selected, even when one was selected before.
        // The session has to forget the child folder, or later commands would be sent as if it
        // were still open.
        EXPECT_FALSE(s->selected);
        co_await logout_and_close(std::move(*s));
    });
}

// Here personal folders live below "INBOX." and the delimiter is a dot, which calls for a separate
// server instance. The test follows the prefix from the namespace through path building and
// creation to the folder list.
TEST(ImapOps, InboxPrefixNamespace) {
    if (peers::env("OSTREL_SOURCE_DIR").empty()) GTEST_SKIP() << "run through ctest";
    peers::Instance inst("--variant inbox-prefix");
    ASSERT_TRUE(inst.started());
    run_async([&]() -> awaitable<void> {
        auto s = co_await login(inst.peers());
        CO_REQUIRE_OK(s);
        auto ns = co_await namespace_info(*s);
        CO_REQUIRE_OK(ns);
        EXPECT_EQ(ns->prefix, "INBOX.");
        EXPECT_EQ(ns->delimiter, ".");
        // The surrounding blanks are trimmed and the namespace prefix is put in front: "  Projects
        // " becomes "INBOX.Projects".
        std::string arg39 = "  Projects ";
        auto path = co_await folder_path_for(*s, arg39);
        CO_REQUIRE_OK(path);
        EXPECT_EQ(*path, "INBOX.Projects");
        // The prefix is recognised whatever its case and the path is kept as typed, so the result
        // is not "INBOX.inbox.Old".
        std::string arg40 = "inbox.Old";
        auto kept = co_await folder_path_for(*s, arg40);
        CO_REQUIRE_OK(kept);
        EXPECT_EQ(*kept, "inbox.Old");
        // The folder is created by its bare name, yet the list below is searched for
        // "INBOX.Projects": creation applies the prefix too.
        std::string arg41 = "Projects";
        { auto step3 = co_await create_and_subscribe(*s, arg41); CO_REQUIRE_OK(step3); }
        std::string arg42 = "Projects.2024";
        { auto step4 = co_await create_and_subscribe(*s, arg42); CO_REQUIRE_OK(step4); }
        auto list = co_await fetch_folder_list(*s, true);
        CO_REQUIRE_OK(list);
        const Folder *projects = nullptr, *year = nullptr, *sent = nullptr;
        for (const auto& f : *list) {
            if (f.path == "INBOX.Projects") projects = &f;
            if (f.path == "INBOX.Projects.2024") year = &f;
            // A folder's role is optional, and an empty one never equals Sent, so folders without
            // a role need no separate check.
            if (f.role == FolderRole::Sent) sent = &f;
        }
        CO_REQUIRE(projects && year && sent);
        EXPECT_EQ(projects->name, "Projects");
        // The namespace prefix does not count as a parent, so "INBOX.Projects" is a top-level
        // folder, while "INBOX.Projects.2024" sits below it.
        EXPECT_FALSE(projects->parent);
        EXPECT_EQ(year->parent, "INBOX.Projects");
        EXPECT_EQ(sent->path, "INBOX.Sent");
        EXPECT_EQ(sent->name, "Sent");
        co_await logout_and_close(std::move(*s));
    });
}

namespace {

// Returns a pointer into the given list, or null when no path matches exactly. The list has to
// outlive the pointer, and callers check for null before reading through it.
const Folder* folder_named(const std::vector<Folder>& list, const std::string& path) {
    for (const auto& f : list)
        if (f.path == path) return &f;
    return nullptr;
}

}  // namespace

// One session has the folder selected while another reads its mail: the
// first session's folder list counts what the server holds now.
TEST(ImapOps, UnreadCountOfTheSelectedFolderFollowsOtherSessions) {
    REQUIRE_SHARED(p);
    run_async([&]() -> awaitable<void> {
        auto viewer = co_await login(p);
        CO_REQUIRE_OK(viewer);
        // Both sessions are logged in to the same server, so what one stores is visible to the
        // other.
        auto reader = co_await login(p);
        CO_REQUIRE_OK(reader);
        std::string folder = peers::unique("counts");
        { auto made = co_await create_and_subscribe(*viewer, folder); CO_REQUIRE_OK(made); }
        std::vector<uint32_t> uids;
        for (int i = 0; i < 3; ++i) {
            auto uid = co_await append_one(*viewer, folder, kNoId);
            CO_REQUIRE_OK(uid);
            uids.push_back(*uid);
        }
        // This first list is taken before the viewer selects the folder and sets the baseline of
        // three unread.
        auto before = co_await fetch_folder_list(*viewer, true);
        CO_REQUIRE_OK(before);
        CO_REQUIRE(folder_named(*before, folder));
        EXPECT_EQ(folder_named(*before, folder)->unread, 3u);
        { auto sel = co_await select_folder(*viewer, folder, false); CO_REQUIRE_OK(sel); }

        std::vector<MessageFlag> seen{MessageFlag::Seen}, none;
        // The reader marks two of the three as seen while the viewer has the folder selected.
        std::vector<uint32_t> two{uids[0], uids[1]};
        { auto read = co_await store_flags(*reader, folder, two, seen, none); CO_REQUIRE_OK(read); }
        auto after = co_await fetch_folder_list(*viewer, true);
        CO_REQUIRE_OK(after);
        const Folder* f = folder_named(*after, folder);
        CO_REQUIRE(f);
        // 3 - 2 = 1. Counts kept from the time of the viewer's own SELECT would still say 3. The
        // total stays at 3 because nothing was removed.
        EXPECT_EQ(f->unread, 1u);
        EXPECT_EQ(f->total, 3u);
        co_await logout_and_close(std::move(*reader));
        co_await logout_and_close(std::move(*viewer));
    });
}
