// Creating, renaming and deleting folders against a scripted server: the
// selection left first (UNSELECT, or EXAMINE INBOX without it), the names
// in modified UTF-7, the subscription moved, and a refusal read for its reason.
#include "core/imap/folder_change_ops.h"
#include "core/imap/select_ops.h"

#include "tests/support/fake_imap_session.h"
#include "tests/support/fake_server.h"

#include <gtest/gtest.h>

#include <vector>

using ostrel_test::FakeServer;
using ostrel_test::on_session;
using namespace pevo_core::imap;
using boost::asio::awaitable;

// A selection whose folder takes keywords.
static const std::string kSelected = "* OK [PERMANENTFLAGS (\\Seen \\*)] ok\r\n";

// The selected Work/Old lies below the Work being renamed, so the selection has to go before
// RENAME is sent. The tags P1 to P7 in the script fix that order.
TEST(FolderChangeScripted, RenameLeavesTheSelectionWithUnselectAndMovesTheSubscription) {
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1 UNSELECT] ready\r\n")
        .expect_line("P1 SELECT \"Work/Old\"")
        .send(kSelected + "P1 OK [READ-WRITE] done\r\n")
        .expect_line("P2 LIST \"\" \"\"")
        .send("* LIST (\\Noselect) \"/\" \"\"\r\nP2 OK done\r\n")
        .expect_line("P3 UNSELECT")
        .send("P3 OK done\r\n")
        .expect_line("P4 RENAME \"Work\" \"B&APw-ro\"")
        .send("P4 OK done\r\n")
        // Not judged: a server without subscriptions still renamed the folder.
        .expect_line("P5 UNSUBSCRIBE \"Work\"")
        .send("P5 NO no such subscription\r\n")
        .expect_line("P6 SUBSCRIBE \"B&APw-ro\"")
        .send("P6 OK done\r\n")
        // A refusal that names its code is taken at its word: no LIST.
        .expect_line("P7 DELETE \"B&APw-ro\"")
        .send("P7 NO [NOPERM] Permission denied\r\n");
    std::vector<pevo_core::Result<FolderChange>> got;
    // Starts as true so that the check fails if the session body never gets as far as the rename.
    bool still_selected = true;
    on_session(server, [&](ImapSession& s) -> awaitable<void> {
        // ADD_FAILURE and not ASSERT_TRUE: a fatal assertion uses a plain return, which a
        // coroutine may not contain. For the same reason the results are collected in got and
        // judged after the session.
        if (auto selected = co_await select_folder(s, "Work/Old", false); !selected)
            ADD_FAILURE() << selected.error().text();
        got.push_back(co_await rename_folder(s, "Work", "B\u00fcro"));
        // Read between the two calls, so it shows what the rename alone did to the selection.
        still_selected = s.selected.has_value();
        got.push_back(co_await delete_folder(s, "B\u00fcro"));
    });
    EXPECT_FALSE(still_selected);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[0]) << got[0].error().text();
    // The result has two layers: an error would mean the exchange itself failed, while an empty
    // value inside a success means the server made the change.
    EXPECT_EQ(*got[0], std::nullopt);
    ASSERT_TRUE(got[1]) << got[1].error().text();
    // A refusal is a successful result with a value in it. The bracketed code is split from the
    // server's text, and the folder is named in UTF-8, not in the wire form B&APw-ro.
    EXPECT_EQ(*got[1], (FolderChange{FolderRefused{"NOPERM", "B\u00fcro", "Permission denied"}}));
}

// This server does not offer UNSELECT, so the selection is left by opening INBOX read-only. The
// delete asks for no delimiter, while the rename sends LIST "" "" first.
TEST(FolderChangeScripted, DeleteLeavesTheSelectionWithExamineAndARefusedRenameIsReadByTheList) {
    FakeServer server;
    server.send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .expect_line("P1 SELECT \"Old\"")
        .send(kSelected + "P1 OK [READ-WRITE] done\r\n")
        .expect_line("P2 EXAMINE INBOX")
        .send("P2 OK [READ-ONLY] done\r\n")
        .expect_line("P3 DELETE \"Old\"")
        .send("P3 OK done\r\n")
        .expect_line("P4 UNSUBSCRIBE \"Old\"")
        .send("P4 OK done\r\n")
        .expect_line("P5 LIST \"\" \"\"")
        .send("* LIST (\\Noselect) \".\" \"\"\r\nP5 OK done\r\n")
        .expect_line("P6 RENAME \"Other\" \"New\"")
        .send("P6 NO Mailbox already exists\r\n")
        .expect_line("P7 LIST \"\" \"Other\"")
        .send("* LIST () \".\" Other\r\nP7 OK done\r\n")
        .expect_line("P8 LIST \"\" \"New\"")
        .send("* LIST () \".\" New\r\nP8 OK done\r\n");
    std::vector<pevo_core::Result<FolderChange>> got;
    on_session(server, [&](ImapSession& s) -> awaitable<void> {
        // Nothing selected yet: nothing is sent.
        if (auto left = co_await leave_selected_folder(s); !left) ADD_FAILURE() << left.error().text();
        if (auto selected = co_await select_folder(s, "Old", false); !selected)
            ADD_FAILURE() << selected.error().text();
        // Old is the selected folder itself, which is why P2 has to come before the DELETE.
        got.push_back(co_await delete_folder(s, "Old"));
        got.push_back(co_await rename_folder(s, "Other", "New"));
    });
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[0]) << got[0].error().text();
    EXPECT_EQ(*got[0], std::nullopt);
    ASSERT_TRUE(got[1]) << got[1].error().text();
    // The NO carries no code, so the reason is worked out from two lookups: Other is listed, so
    // the source exists, and New is listed too, so the target is taken. The refusal therefore
    // names New and not Other.
    EXPECT_EQ(*got[1], (FolderChange{FolderRefused{"ALREADYEXISTS", "New", "Mailbox already exists"}}));
}
