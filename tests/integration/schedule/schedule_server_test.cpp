// The scheduler of an application run in this process, against the peers'
// dovecot (LMTP delivery) and SMTP server: scheduled drafts go out with a
// Sent copy, failures are retried and given back, and account removal waits
// for a running pass. Drafts are stored the way save_draft stores them; what
// the servers hold is read back with the independent IMAP client, the
// maildirs and the SMTP server's outbox.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "app/shell/router.h"
#include "app/shell/setup.h"
#include "app/state/folder_cache.h"
#include "app/state/scheduler_entry.h"
#include "app/sync/scheduler.h"
#include "core/compose.h"
#include "tests/integration/schedule/hold_relay.h"
#include "tests/integration/mailbox/mailbox_support.h"
#include "tests/unit/compose_cmd/fake_shell.h"

using namespace ostrel_test;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

class Scheduled : public ::testing::Test {
protected:
    void SetUp() override {
        if (env("OSTREL_TEST_IMAP_PORT").empty()) GTEST_SKIP() << "run through scripts/with-test-servers";
        setenv("PEVO_SERVER_URL", "http://192.0.2.1", 1);  // no heartbeat traffic
        account_ = std::make_unique<AccountFolder>(env("OSTREL_TEST_USER1"), env("OSTREL_TEST_PASS1"),
                                                   env("OSTREL_TEST_IMAP_PORT"));
        static int n = 0;
        token_ = "sched" + std::to_string(getpid()) + "x" + std::to_string(++n);
        clear_drafts();
    }
    void TearDown() override {
        stop_app();
        if (account_) clear_drafts();
        account_.reset();
    }

    void clear_drafts() {
        std::vector<uint32_t> uids;
        const json drafts = alice_.flags("Drafts");
        for (auto it = drafts.begin(); it != drafts.end(); ++it) uids.push_back(static_cast<uint32_t>(std::stoul(it.key())));
        if (!uids.empty()) alice_.expunge("Drafts", uids);
    }

    // The application as start-up makes it: every stored account's scheduler
    // starts with its first pass at once.
    void start_app() {
        shell_ = std::make_shared<compose_test::FakeShell>();
        auto made = ovelta_lib::setup::setup_app(shell_, {account_->data});
        ASSERT_TRUE(made.has_value());
        app_ = std::move(made).value();
        state_ = ovelta_lib::state::try_app_state(*app_);
    }
    void stop_app() {
        if (app_) app_->runtime->stop();
        state_.reset();
        app_.reset();
    }
    // The stored account reaches IMAP in plain text through a relay on this
    // machine, so that the relay reads the commands.
    void imap_through(int port) {
        auto accounts = json::parse(read_file(account_->data / "accounts.json"));
        accounts[0]["imap"]["port"] = port;
        accounts[0]["imap"]["security"] = "plain";
        std::ofstream(account_->data / "accounts.json", std::ios::trunc) << accounts.dump(2);
    }
    // A quicker scheduler for the cases that need several passes.
    void tick_every(std::chrono::milliseconds period) {
        ovelta_lib::schedule::start_scheduler_every(*app_, account_->id, period);
    }

    // A scheduled draft as save_draft stores it; its Message-ID.
    std::string put_draft(const std::string& to, const std::string& send_at, const std::string& tag = "",
                          std::vector<pevo_core::Address> bcc = {}) {
        pevo_core::compose::Outgoing m;
        m.to = {pevo_core::Address{"Bob", to}};
        m.bcc = std::move(bcc);
        m.subject = "Later " + token_ + tag;
        m.text = "Body " + token_ + tag;
        m.send_at = send_at;
        m.attachments = attachments_;
        auto draft = pevo_core::compose::compose_draft(pevo_core::Address{"Alice", account_->email}, m);
        EXPECT_TRUE(draft.has_value());
        if (!draft) return "";
        EXPECT_NE(alice_.append("Drafts", draft->raw, "(\\Seen \\Draft)"), 0u);
        return draft->message_id;
    }
    static std::string in(std::chrono::seconds from_now) {
        return pevo_core::compose::to_rfc3339(std::chrono::system_clock::now() + from_now);
    }

    // The scheduler's notices; those of the account's inbox watcher, which
    // runs beside it, are not these tests' concern.
    std::vector<ordered_json> mail_events() {
        auto from_watcher = [](const ordered_json& p) {
            return p["type"] == "syncState" || p["type"] == "newMail" ||
                   (p["type"] == "folderChanged" && p["folder"] == "INBOX");
        };
        std::lock_guard lock(shell_->mutex);
        std::vector<ordered_json> out;
        for (const auto& e : shell_->emitted)
            if (e.event == "mail-event" && e.label == "main" && !from_watcher(e.payload)) out.push_back(e.payload);
        return out;
    }
    // Waits until `count` mail events of the type came.
    std::vector<ordered_json> wait_events(const std::string& type, size_t count, std::chrono::seconds limit = 60s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            auto events = mail_events();
            size_t seen = std::count_if(events.begin(), events.end(), [&](const ordered_json& e) { return e["type"] == type; });
            if (seen >= count || std::chrono::steady_clock::now() > deadline) return events;
            std::this_thread::sleep_for(50ms);
        }
    }

    std::shared_ptr<ovelta_lib::state::RetryState> retry_state() {
        return state_->scheduler_memory.with([&](auto& map) {
            auto it = map.find(account_->id);
            return it == map.end() ? nullptr : it->second;
        });
    }

    // Each pass takes the account's waking back-off slot once its sending
    // step is over, so a slot taken away shows when a later pass got that far.
    // The waking step may still be under way when a case stops the
    // application. No message is snoozed here: the back-off the slot holds is
    // of no concern.
    bool pass_marked() {
        return state_->snooze_backoff.with([&](auto& map) { return map.count(account_->id) == 1; });
    }
    bool wait_marked(std::chrono::steady_clock::time_point deadline) {
        while (!pass_marked()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // Until the sending step of the application's first pass is over.
    bool wait_first_pass(std::chrono::seconds limit = 60s) {
        return wait_marked(std::chrono::steady_clock::now() + limit);
    }
    // Until `count` more passes got past their sending step; the first of
    // them may be one under way already.
    bool wait_more_passes(int count, std::chrono::seconds limit = 60s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (int i = 0; i < count; ++i) {
            state_->snooze_backoff.with([&](auto& map) { map.erase(account_->id); });
            if (!wait_marked(deadline)) return false;
        }
        return true;
    }

    // How many TCP sockets this process holds open to `port` on the far side.
    static size_t sockets_to(int port) {
        std::set<std::string> inodes;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            std::string target = fs::read_symlink(e.path(), ec).string();
            if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
        }
        size_t n = 0;
        for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
            std::istringstream lines(read_file(table));
            std::string line;
            std::getline(lines, line);  // the column names
            while (std::getline(lines, line)) {
                std::istringstream fields(line);
                std::string slot, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
                fields >> slot >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode;
                auto colon = remote.rfind(':');
                if (colon == std::string::npos || std::stoi(remote.substr(colon + 1), nullptr, 16) != port) continue;
                n += inodes.count(inode);
            }
        }
        return n;
    }

    static std::vector<std::string> outbox_with(const std::string& needle) {
        std::vector<std::string> out;
        std::set<fs::path> files;
        for (const auto& e : fs::directory_iterator(env("OSTREL_TEST_SMTP_OUTBOX")))
            if (e.path().extension() == ".eml") files.insert(e.path());
        for (const auto& p : files)
            if (auto text = read_file(p); text.find(needle) != std::string::npos) out.push_back(text);
        return out;
    }
    static std::vector<std::string> maildir_with(const std::string& user, const std::string& folder,
                                                 const std::string& needle) {
        std::vector<std::string> out;
        fs::path root = fs::path(env("OSTREL_TEST_MAILDIR")) / user.substr(0, user.find('@'));
        if (!fs::exists(root)) root = fs::path(env("OSTREL_TEST_MAILDIR")) / user;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
            auto dir = it->path().parent_path();
            if (!it->is_regular_file() || (dir.filename() != "cur" && dir.filename() != "new")) continue;
            // Folders other than INBOX are sub-folders named "Name" or ".Name".
            auto name = dir.parent_path().filename().string();
            if (!folder.empty() && name != folder && name != "." + folder) continue;
            if (auto text = read_file(it->path()); text.find(needle) != std::string::npos) out.push_back(text);
        }
        return out;
    }
    static ordered_json only(const std::vector<ordered_json>& events, const std::string& type) {
        for (const auto& e : events)
            if (e["type"] == type) return e;
        return {};
    }

    Peer alice_{env("OSTREL_TEST_USER1"), env("OSTREL_TEST_PASS1")};
    Peer bob_{env("OSTREL_TEST_USER2"), env("OSTREL_TEST_PASS2")};
    std::unique_ptr<AccountFolder> account_;
    std::shared_ptr<compose_test::FakeShell> shell_;
    std::shared_ptr<ovelta_lib::App> app_;
    std::shared_ptr<ovelta_lib::state::AppState> state_;
    std::string token_;
    std::vector<pevo_core::compose::OutgoingAttachment> attachments_;
};

}  // namespace

TEST_F(Scheduled, ADueDraftGoesOutAtTheFirstPassWithASentCopy) {
    const std::string bob = env("OSTREL_TEST_USER2");
    pevo_core::compose::OutgoingAttachment notes;
    notes.filename = "notes.bin";
    notes.mime_type = "application/octet-stream";
    notes.data_base64 = "AAECAwRhdHRhY2hlZA==";
    attachments_ = {notes};
    put_draft(bob, in(-120s), "", {pevo_core::Address{std::nullopt, "hidden@elsewhere.example"}});
    int sent_before = alice_.count("Sent");
    start_app();
    auto events = wait_events("scheduledSent", 1);
    ASSERT_EQ(events.size(), 3u) << json(events).dump();
    const std::string id = account_->id;
    EXPECT_EQ(events[0].dump(), ordered_json({{"accountId", id}, {"folder", "Drafts"}, {"type", "folderChanged"}}).dump());
    EXPECT_EQ(events[1].dump(), ordered_json({{"accountId", id}, {"folder", "Sent"}, {"type", "folderChanged"}}).dump());
    EXPECT_EQ(events[2].dump(),
              ordered_json({{"accountId", id}, {"subject", "Later " + token_}, {"type", "scheduledSent"}}).dump());

    // Delivered without Bcc and without the send-at field; the Sent copy keeps Bcc and is read.
    auto delivered = maildir_with(bob, "", "Body " + token_);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].find("hidden@elsewhere.example"), std::string::npos);
    EXPECT_EQ(delivered[0].find("X-Ovelta-Send-At"), std::string::npos);
    // The attachment went out from the draft's stored part, name and content kept.
    EXPECT_NE(delivered[0].find("notes.bin"), std::string::npos);
    EXPECT_NE(delivered[0].find("AAECAwRhdHRhY2hlZA=="), std::string::npos) << delivered[0];
    EXPECT_EQ(alice_.count("Sent"), sent_before + 1);
    auto copies = maildir_with(account_->email, "Sent", "Body " + token_);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies[0].find("Bcc: hidden@elsewhere.example"), std::string::npos) << copies[0];
    // The copy is the newest message of Sent.
    auto flags = alice_.flags("Sent");
    unsigned long newest = 0;
    json newest_flags;
    for (auto it = flags.begin(); it != flags.end(); ++it)
        if (std::stoul(it.key()) > newest) newest = std::stoul(it.key()), newest_flags = it.value();
    EXPECT_NE(std::find(newest_flags.begin(), newest_flags.end(), "\\Seen"), newest_flags.end()) << flags.dump();
    EXPECT_EQ(alice_.count("Drafts"), 0) << "the draft is removed";

    // Recipients become recent contacts (the file is written in the background).
    json contacts;
    for (int i = 0; i < 100; ++i) {
        contacts = account_->contacts();
        if (contacts.contains(bob) && contacts.contains("hidden@elsewhere.example")) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(contacts.contains(bob)) << contacts.dump();
    EXPECT_TRUE(contacts.contains("hidden@elsewhere.example")) << contacts.dump();
}

TEST_F(Scheduled, ADraftDueWhileTheClientWasStoppedIsSentExactlyOnce) {
    // The first client has to see the draft before it is due. A busy machine
    // may take longer to get through the first pass than the draft had: such
    // a draft went out then, rightly, and the case is set up again with one
    // due further ahead. A pass that ended before the due time took its
    // clock before it, so it found the draft not due.
    std::chrono::sys_seconds due{};
    std::string tag;
    for (std::chrono::seconds ahead = 3s;; ahead *= 2) {
        ASSERT_LE(ahead.count(), 192) << "no first pass ended before the draft put ahead of it fell due";
        tag = "-ahead" + std::to_string(ahead.count()) + ".";
        due = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now() + ahead);
        put_draft(env("OSTREL_TEST_USER2"), pevo_core::compose::to_rfc3339(due), tag);
        start_app();
        ASSERT_TRUE(wait_first_pass()) << "the first pass did not end";
        if (std::chrono::system_clock::now() < due) break;
        stop_app();
        clear_drafts();
    }
    auto retry = retry_state();
    ASSERT_TRUE(retry);
    ASSERT_TRUE(retry->records.has_value()) << "the first pass got as far as the scheduled drafts";
    EXPECT_TRUE(outbox_with("Body " + token_ + tag).empty());
    stop_app();
    while (std::chrono::system_clock::now() < due) std::this_thread::sleep_until(due);

    start_app();
    auto events = wait_events("scheduledSent", 1);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const ordered_json& e) { return e["type"] == "scheduledSent"; }),
              1)
        << json(events).dump();
    stop_app();
    // A further start finds nothing left to send.
    start_app();
    ASSERT_TRUE(wait_first_pass()) << "the third client's first pass did not end";
    stop_app();
    EXPECT_EQ(outbox_with("Body " + token_ + tag).size(), 1u);
    EXPECT_EQ(alice_.count("Drafts"), 0);
}

TEST_F(Scheduled, A550IsTriedAtThreePassesThenGivenBackAsAnOrdinaryDraft) {
    const std::string id = put_draft("fail550@ostrel.test", in(-60s));
    start_app();
    tick_every(300ms);
    auto events = wait_events("scheduledFailed", 1);
    auto failed = only(events, "scheduledFailed");
    ASSERT_FALSE(failed.is_null()) << json(events).dump();
    EXPECT_EQ(failed["error"], "smtp");
    EXPECT_NE(failed["message"].get<std::string>().find("permanent error (550)"), std::string::npos) << failed.dump();
    EXPECT_EQ(failed["subject"], "Later " + token_);
    EXPECT_EQ(failed.dump().find("{\"accountId\":"), 0u);
    EXPECT_EQ(events.front(),
              ordered_json({{"accountId", account_->id}, {"folder", "Drafts"}, {"type", "folderChanged"}}));
    // Later passes leave the given-back draft alone.
    ASSERT_TRUE(wait_more_passes(3)) << "the ticks after the give-up did not come";
    stop_app();

    auto restored = maildir_with(account_->email, "Drafts", "Body " + token_);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0].find("X-Ovelta-Send-At"), std::string::npos) << restored[0];
    EXPECT_EQ(restored[0].find(id), std::string::npos) << "a new Message-ID";
    auto flags = alice_.flags("Drafts");
    ASSERT_EQ(flags.size(), 1u);
    auto list = flags.begin().value();
    EXPECT_NE(std::find(list.begin(), list.end(), "\\Seen"), list.end());
    EXPECT_NE(std::find(list.begin(), list.end(), "\\Draft"), list.end());
    EXPECT_TRUE(outbox_with("Body " + token_).empty());
    size_t failures = 0;
    for (const auto& e : mail_events()) failures += e["type"] == "scheduledFailed";
    EXPECT_EQ(failures, 1u) << "given up once";
}

TEST_F(Scheduled, A451IsBackedOffNotRetriedAtEveryTick) {
    const std::string id = put_draft("fail451@ostrel.test", in(-60s));
    start_app();
    tick_every(200ms);
    std::shared_ptr<ovelta_lib::state::RetryState> retry = retry_state();
    ASSERT_TRUE(retry);
    auto backed_off = [&] {
        std::lock_guard lock(retry->mutex);
        return retry->backoff.count(id) == 1;
    };
    // The first try, whenever a busy machine gets to it.
    for (auto until = std::chrono::steady_clock::now() + 60s; !backed_off() && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms)) {
    }
    ASSERT_TRUE(backed_off());
    // Ticks go on meanwhile; none of them may try the draft again.
    ASSERT_TRUE(wait_more_passes(4)) << "the ticks after the failure did not come";
    {
        std::lock_guard lock(retry->mutex);
        ASSERT_EQ(retry->backoff.count(id), 1u);
        const int64_t now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
                                .time_since_epoch()
                                .count();
        ASSERT_LT(now, retry->backoff[id].not_before) << "the passes took longer than the back-off";
        EXPECT_EQ(retry->backoff[id].failures, 1u) << "tried once in the passes after the failure";
        EXPECT_FALSE(retry->tries.count(id));
    }
    EXPECT_TRUE(mail_events().empty());
    stop_app();
    EXPECT_EQ(alice_.count("Drafts"), 1) << "still scheduled";
}

TEST_F(Scheduled, RemovingTheAccountDuringAPassWaitsForItsCurrentDraft) {
    constexpr int kDrafts = 6;
    for (int i = 0; i < kDrafts; ++i) put_draft(env("OSTREL_TEST_USER2"), in(-std::chrono::seconds(100 - i)), "-" + std::to_string(i));
    start_app();
    // The pass is under way once the first message reached the SMTP server.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (outbox_with("Body " + token_).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    auto promise = std::make_shared<std::promise<ovelta_lib::Outcome>>();
    auto answer = promise->get_future();
    ovelta_lib::router::invoke(app_, "main", "remove_account", {{"accountId", account_->id}},
                               [promise](ovelta_lib::Outcome o) { promise->set_value(std::move(o)); });
    ASSERT_EQ(answer.wait_for(100s), std::future_status::ready);
    EXPECT_EQ(answer.get(), ovelta_lib::Outcome::ok(nullptr));

    // Answered only after the pass ended: its events are out, and nothing more is sent.
    size_t sent = outbox_with("Body " + token_).size();
    auto events = mail_events();
    size_t notices = std::count_if(events.begin(), events.end(), [](const ordered_json& e) { return e["type"] == "scheduledSent"; });
    EXPECT_EQ(notices, sent);
    EXPECT_GE(sent, 1u);
    EXPECT_LT(sent, static_cast<size_t>(kDrafts)) << "the pass ended after its current draft";
    EXPECT_EQ(alice_.count("Drafts"), kDrafts - static_cast<int>(sent));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(outbox_with("Body " + token_).size(), sent);
}

TEST_F(Scheduled, AnAccountWithoutDraftsFolderSendsNothing) {
    start_app();
    // The first pass has listed the real folders and its sending step is over
    // (the next tick is a minute away), so the list below is the one used.
    ASSERT_TRUE(wait_first_pass()) << "the first pass did not end";
    ASSERT_TRUE(ovelta_lib::state::cached_folders(*state_, account_->id).has_value());
    // The peers always have Drafts: the account's remembered list is one without it.
    pevo_core::imap::Folder inbox;
    inbox.path = inbox.name = "INBOX";
    inbox.role = pevo_core::imap::FolderRole::Inbox;
    ovelta_lib::state::remember_folders(*state_, account_->id, {inbox});
    put_draft(env("OSTREL_TEST_USER2"), in(-60s));
    tick_every(200ms);
    ASSERT_TRUE(wait_more_passes(3)) << "the quicker ticks did not come";
    stop_app();
    EXPECT_TRUE(mail_events().empty());
    EXPECT_TRUE(outbox_with("Body " + token_).empty());
    EXPECT_EQ(alice_.count("Drafts"), 1);
}

// Stopped while a task waits in the middle of its IMAP work, the application
// keeps none of its connections: neither the waiting task's, nor the session
// slots', nor the inbox watcher's; and it goes itself with its last handle.
TEST_F(Scheduled, StoppingTheApplicationMidSessionClosesItsConnections) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> cue;
        // The held work is a command of the main window's, not the scheduler's.
        bool command;
    };
    const Case cases[] = {
        {"a scheduler pass looking for scheduled drafts",
         [](const std::string& l) { return l.rfind("UID SEARCH ", 0) == 0 && l.find("X-Ovelta-Send-At") != std::string::npos; },
         false},
        {"a command listing a folder",
         [](const std::string& l) {
             return (l.rfind("SELECT ", 0) == 0 || l.rfind("EXAMINE ", 0) == 0) && l.find("Sent") != std::string::npos;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HoldRelay relay(std::stoi(env("OSTREL_TEST_IMAP_PORT")), c.cue);
        imap_through(relay.port());
        start_app();
        if (c.command)
            ovelta_lib::router::invoke(app_, "main", "list_messages", {{"accountId", account_->id}, {"folder", "Sent"}},
                                       [](ovelta_lib::Outcome) {});
        ASSERT_TRUE(relay.wait_held(60s)) << "the relay never saw its cue";
        EXPECT_GE(sockets_to(relay.port()), 1u);
        std::weak_ptr<ovelta_lib::App> app = app_;
        stop_app();
        EXPECT_TRUE(app.expired()) << "the stopped application is kept alive";
        EXPECT_EQ(sockets_to(relay.port()), 0u) << "connections of the stopped application are still open";
    }
}
