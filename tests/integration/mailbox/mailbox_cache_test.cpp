// delete_messages with a remembered folder list that has no Trash folder in
// it: the list is read anew from the server before anything is deleted for
// good. The peers always have a Trash folder, so the stale list is put into
// the cache of an application run in this process; everything else is real.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

#include "app/state/folder_cache.h"
#include "app/shell/router.h"
#include "app/shell/setup.h"
#include "app/state/teardown.h"
#include "tests/integration/mailbox/mailbox_support.h"

using namespace ostrel_test;
using namespace ovelta_lib;

TEST(MailboxFolderCache, AStaleListWithoutTrashIsReadAnewBeforeDeletingForGood) {
    if (env("OSTREL_TEST_IMAP_PORT").empty()) GTEST_SKIP() << "run through scripts/with-test-servers";
    setenv("PEVO_SERVER_URL", "http://192.0.2.1", 1);  // no heartbeat traffic
    std::string user = env("OSTREL_TEST_USER2");
    Peer peer(user, env("OSTREL_TEST_PASS2"));
    std::string folder = "mbx-cache-" + std::to_string(getpid());
    peer.create(folder);
    uint32_t uid = peer.append(folder, simple_message("keep me", "x@x.test", "Tue, 03 Jun 2025 10:00:00 +0000"));
    int trash_before = peer.count("Trash");

    AccountFolder account(user, env("OSTREL_TEST_PASS2"), env("OSTREL_TEST_IMAP_PORT"));
    auto made = setup::setup_app(nullptr, {account.data});
    ASSERT_TRUE(made.has_value());
    std::shared_ptr<App> app = std::move(made).value();
    auto state = state::try_app_state(*app);
    ASSERT_TRUE(state);

    pevo_core::imap::Folder inbox;
    inbox.path = inbox.name = "INBOX";
    inbox.role = pevo_core::imap::FolderRole::Inbox;
    state::remember_folders(*state, account.id, {inbox});

    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answer = promise->get_future();
    nlohmann::json args = {{"accountId", account.id}, {"folder", folder}, {"uids", {uid}}};
    router::invoke(app, "main", "delete_messages", args, [promise](Outcome o) { promise->set_value(std::move(o)); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get(), Outcome::ok(nullptr));

    EXPECT_EQ(peer.count(folder), 0);
    EXPECT_EQ(peer.count("Trash"), trash_before + 1) << "moved to the Trash, not deleted for good";
    auto cached = state::cached_folders(*state, account.id);
    ASSERT_TRUE(cached);
    EXPECT_TRUE(std::any_of(cached->begin(), cached->end(),
                            [](const auto& f) { return f.role == pevo_core::imap::FolderRole::Trash; }))
        << "the fresh list is remembered";

    // The sessions end while the run time still runs.
    boost::asio::co_spawn(boost::asio::make_strand(app->runtime->io()), state::forget_account_state(*state, account.id), boost::asio::use_future)
        .get();
    app->runtime->stop();
    peer.remove(folder);
}
