// The scheduled-sending pass against a mailbox that records every call and
// answers from a small in-memory Drafts folder, with `now` given.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/schedule.h"
#include "tests/support/run_async.h"

using namespace pevo_core;
using namespace pevo_core::schedule;
using boost::asio::awaitable;
using imap::FolderRole;
using imap::MessageFlag;

namespace {

constexpr int64_t kNow = 1'780'000'000;  // 2026-05-28T20:26:40Z

MessageSummary draft(uint32_t uid, std::optional<std::string> send_at, std::optional<std::string> id = std::nullopt) {
    MessageSummary s;
    s.folder = "Drafts";
    s.uid = uid;
    s.message_id = id ? id : std::optional<std::string>("d" + std::to_string(uid) + "@example.test");
    s.subject = "Subject " + std::to_string(uid);
    s.send_at = std::move(send_at);
    return s;
}

std::string at(int64_t unix) { return compose::to_rfc3339(std::chrono::sys_seconds(std::chrono::seconds(unix))); }

struct Appended {
    std::string folder, raw;
    std::vector<MessageFlag> flags;
};

class FakeMailbox final : public ScheduleMailbox {
public:
    bool has_drafts = true, has_sent = true;
    std::vector<MessageSummary> drafts;
    std::vector<std::string> calls;
    std::vector<Appended> appended;
    std::vector<compose::Outgoing> sent;
    // Scripted failures; each may return an error for a UID.
    std::function<std::optional<CoreError>(uint32_t)> load_fails, send_fails, raw_fails, remove_fails, append_fails;
    std::optional<CoreError> folders_fails;
    std::function<void()> on_send;
    // The record of sends in flight as the last write left it, and the
    // Message-IDs the Sent folder holds.
    std::vector<SendRecord> on_disk;
    size_t writes = 0, durable_writes = 0;
    std::optional<CoreError> write_fails;
    std::vector<std::string> in_sent;
    std::vector<std::string> sent_ids;

    awaitable<Result<std::vector<imap::Folder>>> folders() override {
        calls.push_back("folders");
        if (folders_fails) co_return fail(*folders_fails);
        auto folder = [](const char* path, FolderRole role) {
            imap::Folder f;
            f.path = f.name = path;
            f.role = role;
            return f;
        };
        std::vector<imap::Folder> out{folder("INBOX", FolderRole::Inbox)};
        if (has_drafts) out.push_back(folder("Drafts", FolderRole::Drafts));
        if (has_sent) out.push_back(folder("Sent", FolderRole::Sent));
        co_return out;
    }
    awaitable<Result<std::vector<MessageSummary>>> scheduled_drafts(const std::string& folder) override {
        calls.push_back("search " + folder);
        co_return drafts;
    }
    awaitable<Result<compose::Outgoing>> load_draft(const std::string&, uint32_t uid) override {
        calls.push_back("load " + std::to_string(uid));
        if (load_fails)
            if (auto e = load_fails(uid)) co_return fail(*e);
        const MessageSummary* d = find(uid);
        if (!d) co_return fail(not_found_error("gone"));
        compose::Outgoing o;
        o.to = {Address{"Bob", "bob@example.test"}};
        o.cc = {Address{std::nullopt, "carol@example.test"}};
        o.bcc = {Address{std::nullopt, "dave@example.test"}};
        o.subject = d->subject;
        o.text = "Body";
        o.send_at = d->send_at;
        co_return o;
    }
    awaitable<Result<std::string>> send(const Address&, const compose::Outgoing& m, const std::string& id) override {
        uint32_t uid = uid_of(m.subject);
        calls.push_back("send " + std::to_string(uid));
        if (on_send) on_send();
        if (send_fails)
            if (auto e = send_fails(uid)) co_return fail(*e);
        sent.push_back(m);
        sent_ids.push_back(id);
        co_return "raw of " + m.subject;
    }
    awaitable<Result<std::string>> raw_draft(const std::string&, uint32_t uid) override {
        calls.push_back("raw " + std::to_string(uid));
        if (raw_fails)
            if (auto e = raw_fails(uid)) co_return fail(*e);
        co_return "Message-ID: <keep@example.test>\r\nX-Ovelta-Send-At: 2026-01-01T00:00:00Z\r\n"
                  "Subject: raw\r\n\r\nBody\r\n";
    }
    awaitable<Result<void>> append(const std::string& folder, const std::string& raw,
                                   const std::vector<MessageFlag>& flags) override {
        calls.push_back("append " + folder);
        if (append_fails)
            if (auto e = append_fails(0)) co_return fail(*e);
        appended.push_back({folder, raw, flags});
        co_return ok();
    }
    awaitable<Result<void>> remove(const std::string&, uint32_t uid) override {
        calls.push_back("remove " + std::to_string(uid));
        if (remove_fails)
            if (auto e = remove_fails(uid)) co_return fail(*e);
        std::erase_if(drafts, [&](const MessageSummary& s) { return s.uid == uid; });
        co_return ok();
    }
    awaitable<Result<bool>> holds_message(const std::string& folder, const std::string& id) override {
        calls.push_back("look in " + folder);
        co_return std::find(in_sent.begin(), in_sent.end(), id) != in_sent.end();
    }
    // Reads and writes are not calls of the mailbox's: they are counted apart.
    awaitable<Result<std::vector<SendRecord>>> read_send_records() override { co_return on_disk; }
    awaitable<Result<void>> write_send_records(const std::vector<SendRecord>& records, bool durable) override {
        ++writes;
        if (durable) ++durable_writes;
        if (write_fails) co_return fail(*write_fails);
        on_disk = records;
        co_return ok();
    }

private:
    const MessageSummary* find(uint32_t uid) const {
        for (const auto& d : drafts)
            if (d.uid == uid) return &d;
        return nullptr;
    }
    static uint32_t uid_of(const std::string& subject) {
        auto sp = subject.rfind(' ');
        return static_cast<uint32_t>(std::stoul(subject.substr(sp + 1)));
    }
};

const Address kSender{"Alice", "alice@example.test"};

struct Pass {
    FakeMailbox box;
    RetryState retry;
    std::atomic<bool> stop{false};

    Result<std::vector<ScheduledOutcome>> run(int64_t now = kNow) {
        box.calls.clear();
        return ostrel_test::run_async([&] { return send_due_scheduled(box, kSender, retry, stop, now); });
    }
    std::vector<ScheduledOutcome> outcomes(int64_t now = kNow) {
        auto r = run(now);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
        EXPECT_FALSE(retry.running.load()) << "the running flag is released";
        return r ? *r : std::vector<ScheduledOutcome>{};
    }
    size_t sends() const {
        return static_cast<size_t>(std::count_if(box.calls.begin(), box.calls.end(),
                                                 [](const std::string& c) { return c.starts_with("send "); }));
    }
};

std::vector<uint32_t> uids(const std::vector<MessageSummary>& list) {
    std::vector<uint32_t> out;
    for (const auto& s : list) out.push_back(s.uid);
    return out;
}

}  // namespace

TEST(ScheduleSelect, DueByTheInstantOrderedByTheRawTextThenUid) {
    RetryState retry;
    // 10:00+02:00 is 08:00Z: due at 09:00Z, yet its text sorts after "…09:00:00Z".
    const int64_t nine_utc = 1'780'045'200;  // 2026-05-29T09:00:00Z
    std::vector<MessageSummary> list = {
        draft(1, "2026-05-29T10:00:00+02:00"),
        draft(2, "2026-05-29T09:00:00Z"),
        draft(3, "2026-13-01T00:00:00Z"),          // a 13th month
        draft(4, "tomorrow"),                        // a word
        draft(5, "2026-05-29T09:00:01Z"),          // one second later: not yet
        draft(6, "  2026-05-29t08:59:00.750z  "),  // lower case, fraction, white space
        draft(7, "2026-05-29 04:00:00-05:00"),     // a space separator; 09:00Z, due at once
        draft(9, "2026-05-29T09:00:00Z"),
        draft(8, "2026-05-29T09:00:00Z"),          // equal texts: UID order
        draft(10, std::nullopt),
        draft(11, "2026-05-29T09:00:00+24:00"),    // no such offset
        draft(12, "2026-02-30T00:00:00Z"),         // no such day
    };
    auto due = select_due_scheduled(retry, list, nine_utc);
    EXPECT_EQ(uids(due.send), (std::vector<uint32_t>{6, 7, 2, 8, 9, 1}));
    EXPECT_TRUE(due.remove_only.empty());
    EXPECT_EQ(draft_key(draft(1, "x", "id@x")), "id@x");
    MessageSummary no_id = draft(42, "x");
    no_id.message_id.reset();
    EXPECT_EQ(draft_key(no_id), std::string("Drafts\x01") + "42");
}

TEST(ScheduleSelect, RetryMemoryDecidesBetweenSendRemoveAndSkip) {
    RetryState retry;
    retry.sent_keys.push_back("d1@example.test");
    retry.tries["d2@example.test"] = 3;
    retry.tries["d3@example.test"] = 2;
    retry.backoff["d4@example.test"] = DraftBackoff{kNow - 10, 1, kNow + 1};
    retry.backoff["d5@example.test"] = DraftBackoff{kNow - 10, 1, kNow};
    std::vector<MessageSummary> list;
    for (uint32_t u = 1; u <= 5; ++u) list.push_back(draft(u, at(kNow - 100)));
    auto due = select_due_scheduled(retry, list, kNow);
    EXPECT_EQ(uids(due.remove_only), (std::vector<uint32_t>{1}));
    EXPECT_EQ(uids(due.send), (std::vector<uint32_t>{3, 5}));
}

TEST(SchedulePass, SendsCopiesToSentRemovesTheDraftAndRemembersIt) {
    Pass p;
    p.box.drafts = {draft(7, at(kNow - 60)), draft(5, at(kNow + 60))};
    auto out = p.outcomes();
    ASSERT_EQ(out.size(), 1u);
    auto& s = std::get<SentOutcome>(out[0]);
    EXPECT_EQ(s.subject, "Subject 7");
    ASSERT_EQ(s.recipients.size(), 3u);
    EXPECT_EQ(s.recipients[0].email, "bob@example.test");
    EXPECT_EQ(s.recipients[2].email, "dave@example.test");
    EXPECT_EQ(s.drafts, "Drafts");
    EXPECT_EQ(s.sent, std::optional<std::string>("Sent"));
    EXPECT_EQ(p.box.calls, (std::vector<std::string>{"folders", "search Drafts", "load 7", "send 7", "append Sent",
                                                     "remove 7"}));
    ASSERT_EQ(p.box.sent.size(), 1u);
    EXPECT_FALSE(p.box.sent[0].send_at) << "the send-at value is cleared before sending";
    ASSERT_EQ(p.box.appended.size(), 1u);
    EXPECT_EQ(p.box.appended[0].raw, "raw of Subject 7");
    EXPECT_EQ(p.box.appended[0].flags, std::vector<MessageFlag>{MessageFlag::Seen});
    EXPECT_EQ(p.retry.sent_keys, std::deque<std::string>{"d7@example.test"});

    // Without a Sent folder no copy is kept.
    Pass q;
    q.box.has_sent = false;
    q.box.drafts = {draft(1, at(kNow))};
    out = q.outcomes();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(std::get<SentOutcome>(out[0]).sent);
    EXPECT_TRUE(q.box.appended.empty());
}

TEST(SchedulePass, NoDraftsFolderNothingDueAndAFailedSearch) {
    Pass p;
    p.box.has_drafts = false;
    p.box.drafts = {draft(1, at(kNow - 1))};
    EXPECT_TRUE(p.outcomes().empty());
    EXPECT_EQ(p.box.calls, std::vector<std::string>{"folders"});

    Pass q;
    q.box.drafts = {draft(1, at(kNow + 1))};
    EXPECT_TRUE(q.outcomes().empty());
    EXPECT_EQ(q.box.calls, (std::vector<std::string>{"folders", "search Drafts"}));

    Pass r;
    r.box.folders_fails = network_error("down");
    auto res = r.run();
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().kind(), ErrorKind::Network);
    EXPECT_FALSE(r.retry.running.load());
}

TEST(SchedulePass, ASecondPassWhileOneRunsAndTheStopFlag) {
    Pass p;
    p.box.drafts = {draft(1, at(kNow))};
    p.retry.running = true;
    EXPECT_TRUE(p.run()->empty());
    EXPECT_TRUE(p.box.calls.empty());
    EXPECT_TRUE(p.retry.running.load()) << "the other pass's flag is left alone";
    p.retry.running = false;

    // Stopped while the first draft is sent: it finishes, the next is not started.
    Pass q;
    q.box.drafts = {draft(1, at(kNow - 2)), draft(2, at(kNow - 1))};
    q.box.on_send = [&] { q.stop = true; };
    auto out = q.outcomes();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<SentOutcome>(out[0]).subject, "Subject 1");
    EXPECT_EQ(q.box.calls.back(), "remove 1");

    q.stop = true;
    EXPECT_TRUE(q.outcomes().empty());
    EXPECT_TRUE(q.box.calls.empty());
}

TEST(SchedulePass, TheThousandAndFirstKeyPushesOutTheOldest) {
    Pass p;
    for (int i = 0; i < 1000; ++i) p.retry.sent_keys.push_back("old" + std::to_string(i));
    p.box.drafts = {draft(1, at(kNow))};
    ASSERT_EQ(p.outcomes().size(), 1u);
    ASSERT_EQ(p.retry.sent_keys.size(), 1000u);
    EXPECT_EQ(p.retry.sent_keys.front(), "old1");
    EXPECT_EQ(p.retry.sent_keys.back(), "d1@example.test");
}

TEST(SchedulePass, ARemovalThatFailedIsRemovedNextPassAndNotSentAgain) {
    Pass p;
    p.box.drafts = {draft(1, at(kNow))};
    p.box.remove_fails = [](uint32_t) { return std::optional<CoreError>(network_error("lost")); };
    ASSERT_EQ(p.outcomes().size(), 1u);
    ASSERT_EQ(p.box.drafts.size(), 1u) << "still on the server";
    p.box.remove_fails = nullptr;
    EXPECT_TRUE(p.outcomes(kNow + 60).empty()) << "no second outcome";
    EXPECT_EQ(p.box.calls, (std::vector<std::string>{"folders", "search Drafts", "remove 1"}));
    EXPECT_EQ(p.box.sent.size(), 1u);

    // Two due drafts with one Message-ID in one pass both go out; later only removal.
    Pass q;
    q.box.drafts = {draft(1, at(kNow), "same@x"), draft(2, at(kNow), "same@x")};
    EXPECT_EQ(q.outcomes().size(), 2u);
    q.box.drafts = {draft(3, at(kNow), "same@x")};
    EXPECT_TRUE(q.outcomes().empty());
    EXPECT_EQ(q.box.calls.back(), "remove 3");
}

TEST(SchedulePass, AVanishedDraftIsSkippedSilently) {
    Pass p;
    p.box.drafts = {draft(1, at(kNow - 1)), draft(2, at(kNow))};
    p.box.load_fails = [](uint32_t uid) {
        return uid == 1 ? std::optional<CoreError>(not_found_error("no message")) : std::nullopt;
    };
    auto out = p.outcomes();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<SentOutcome>(out[0]).subject, "Subject 2");
    EXPECT_TRUE(p.retry.tries.empty());
    EXPECT_TRUE(p.retry.backoff.empty());
}

TEST(ScheduleFailures, A451IsBackedOff60Then300Then900AndGivenUpAfterADay) {
    Pass p;
    p.box.drafts = {draft(1, at(kNow - 1))};
    p.box.send_fails = [](uint32_t) {
        return std::optional<CoreError>(smtp_error("transient error (451): 4.3.0 try later"));
    };
    // Passes once a minute; the times at which the draft is tried.
    std::vector<int64_t> tried;
    const int64_t start = kNow;
    std::optional<FailedOutcome> given_up;
    int64_t given_up_at = 0;
    for (int64_t t = start; t <= start + 86400 + 1200 && !given_up; t += 60) {
        auto out = p.outcomes(t);
        if (p.sends()) tried.push_back(t - start);
        if (!out.empty()) {
            given_up = std::get<FailedOutcome>(out[0]);
            given_up_at = t - start;
        }
    }
    ASSERT_GE(tried.size(), 4u);
    EXPECT_EQ(tried[0], 0);
    EXPECT_EQ(tried[1], 60);
    EXPECT_EQ(tried[2], 360);
    EXPECT_EQ(tried[3], 1260);
    for (size_t i = 4; i < tried.size(); ++i) EXPECT_EQ(tried[i] - tried[i - 1], 900) << i;
    ASSERT_TRUE(given_up);
    EXPECT_GE(given_up_at, 86400);
    EXPECT_LT(given_up_at, 86400 + 900 + 60);
    EXPECT_EQ(given_up_at, tried.back()) << "given up at the first failure a day after the first";
    EXPECT_EQ(given_up->error.kind(), ErrorKind::Smtp);
    EXPECT_TRUE(given_up->restored);
    EXPECT_EQ(p.retry.tries["d1@example.test"], 3);
    EXPECT_FALSE(p.retry.backoff.count("d1@example.test"));
}

TEST(ScheduleFailures, NetworkDownEndsThePassAtTheFirstDraft) {
    Pass p;
    p.box.drafts = {draft(1, at(kNow - 2)), draft(2, at(kNow - 1))};
    p.box.send_fails = [](uint32_t) { return std::optional<CoreError>(network_error("cannot connect")); };
    EXPECT_TRUE(p.outcomes().empty());
    EXPECT_EQ(p.sends(), 1u);
    EXPECT_EQ(p.retry.backoff.size(), 1u);
    EXPECT_EQ(p.retry.backoff["d1@example.test"].not_before, kNow + 60);
}

TEST(ScheduleFailures, OtherFailuresGetThreeTriesThenTheDraftComesBack) {
    struct Case {
        const char* name;
        CoreError error;
    };
    const std::vector<Case> cases = {
        {"550", smtp_error("permanent error (550): 5.7.1 not allowed")},
        {"unreadable recipient", smtp_error("invalid recipient address \"bob@\": no domain")},
        {"no password", auth_error("No saved password for this account")},
        {"535", auth_error("permanent error (535): 5.7.8 bad credentials")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pass p;
        p.box.drafts = {draft(1, at(kNow - 1))};
        CoreError e = c.error;
        p.box.send_fails = [e](uint32_t) { return std::optional<CoreError>(e); };
        EXPECT_TRUE(p.outcomes(kNow).empty());
        EXPECT_TRUE(p.outcomes(kNow + 60).empty()) << "tried again at the next pass, no delay";
        auto out = p.outcomes(kNow + 120);
        ASSERT_EQ(out.size(), 1u);
        auto& f = std::get<FailedOutcome>(out[0]);
        EXPECT_EQ(f.error, c.error);
        EXPECT_EQ(f.subject, "Subject 1");
        EXPECT_TRUE(f.restored);
        EXPECT_EQ(p.box.calls, (std::vector<std::string>{"folders", "search Drafts", "load 1", "send 1",
                                                         "append Drafts", "remove 1"}));
        ASSERT_EQ(p.box.appended.size(), 1u);
        const auto& restored = p.box.appended[0];
        EXPECT_EQ(restored.flags, (std::vector<MessageFlag>{MessageFlag::Seen, MessageFlag::Draft}));
        EXPECT_EQ(restored.raw.find("X-Ovelta-Send-At"), std::string::npos) << restored.raw;
        // Whole, with its brackets: a fresh id can end in "...d1" before the same domain.
        EXPECT_EQ(restored.raw.find("<d1@example.test>"), std::string::npos) << "a fresh Message-ID";
        EXPECT_NE(restored.raw.find("Message-ID: <"), std::string::npos);
        EXPECT_TRUE(p.retry.backoff.empty());
    }
}

TEST(ScheduleFailures, AParseFailureIsGivenUpAtOnceFromTheRawDraft) {
    Pass p;
    p.box.drafts = {draft(1, at(kNow - 1))};
    p.box.load_fails = [](uint32_t) { return std::optional<CoreError>(parse_error("broken MIME")); };
    auto out = p.outcomes();
    ASSERT_EQ(out.size(), 1u);
    auto& f = std::get<FailedOutcome>(out[0]);
    EXPECT_EQ(f.error.kind(), ErrorKind::Parse);
    EXPECT_TRUE(f.restored);
    EXPECT_EQ(p.box.calls, (std::vector<std::string>{"folders", "search Drafts", "load 1", "raw 1", "append Drafts",
                                                     "remove 1"}));
    ASSERT_EQ(p.box.appended.size(), 1u);
    EXPECT_EQ(p.box.appended[0].raw, "Message-ID: <keep@example.test>\r\nSubject: raw\r\n\r\nBody\r\n");
}

TEST(ScheduleFailures, LoadThenRawReadFailingLeavesTheDraftScheduledButUntried) {
    Pass p;
    p.box.drafts = {draft(1, at(kNow - 1))};
    p.box.load_fails = [](uint32_t) { return std::optional<CoreError>(protocol_error("FETCH failed: no")); };
    p.box.raw_fails = [](uint32_t) { return std::optional<CoreError>(protocol_error("FETCH failed: no")); };
    EXPECT_TRUE(p.outcomes(kNow).empty());
    EXPECT_TRUE(p.outcomes(kNow + 60).empty());
    auto out = p.outcomes(kNow + 120);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(std::get<FailedOutcome>(out[0]).restored);
    EXPECT_EQ(p.box.drafts.size(), 1u);
    EXPECT_TRUE(p.outcomes(kNow + 180).empty());
    EXPECT_EQ(p.box.calls, (std::vector<std::string>{"folders", "search Drafts"}));

    // The ordinary copy stored but the scheduled one not removed: still restored.
    Pass q;
    q.box.drafts = {draft(1, at(kNow - 1))};
    q.box.load_fails = [](uint32_t) { return std::optional<CoreError>(parse_error("broken")); };
    q.box.remove_fails = [](uint32_t) { return std::optional<CoreError>(protocol_error("STORE failed")); };
    out = q.outcomes();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::get<FailedOutcome>(out[0]).restored);

    // The ordinary copy could not be stored.
    Pass r;
    r.box.drafts = {draft(1, at(kNow - 1))};
    r.box.load_fails = [](uint32_t) { return std::optional<CoreError>(parse_error("broken")); };
    r.box.append_fails = [](uint32_t) { return std::optional<CoreError>(protocol_error("APPEND failed")); };
    out = r.outcomes();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(std::get<FailedOutcome>(out[0]).restored);
    EXPECT_EQ(r.box.calls.back(), "append Drafts") << "nothing removed without the ordinary copy";
}

TEST(ScheduleFailures, ADraftSentAfterTwoFailedTriesIsForgivenAndRemembered) {
    Pass p;
    p.box.drafts = {draft(1, at(kNow - 1))};
    int failures = 2;
    p.box.send_fails = [&](uint32_t) {
        return failures-- > 0 ? std::optional<CoreError>(smtp_error("permanent error (554): no")) : std::nullopt;
    };
    p.outcomes(kNow);
    p.outcomes(kNow + 60);
    auto out = p.outcomes(kNow + 120);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<SentOutcome>(out[0]));
    EXPECT_TRUE(p.retry.tries.empty());
    EXPECT_EQ(p.retry.sent_keys.size(), 1u);
}

// What is on disk at each step of a send: "sending" with the Message-ID the
// message then goes out with, "sent" before the Sent copy, and nothing once
// the draft is gone. The drops of finished records ride on the next write:
// two writes per message and one for the pass, only the first of each
// message synced to the disk.
TEST(ScheduleRecord, EachSendIsRecordedBeforeItsTransactionAndAfterItsSuccess) {
    Pass p;
    p.box.drafts = {draft(1, at(kNow)), draft(2, at(kNow)), draft(3, at(kNow))};
    std::vector<std::vector<SendRecord>> at_send;
    p.box.on_send = [&] { at_send.push_back(p.box.on_disk); };
    size_t appends_seen = 0;
    std::vector<SendRecord> at_sent_copy;
    p.box.append_fails = [&](uint32_t) {
        if (appends_seen++ == 0) at_sent_copy = p.box.on_disk;
        return std::optional<CoreError>();
    };
    ASSERT_EQ(p.outcomes().size(), 3u);
    ASSERT_EQ(at_send.size(), 3u);
    ASSERT_EQ(p.box.sent_ids.size(), 3u);
    EXPECT_EQ(at_send[0], (std::vector<SendRecord>{{"d1@example.test", p.box.sent_ids[0], SendMark::Sending}}));
    EXPECT_EQ(at_send[1], (std::vector<SendRecord>{{"d2@example.test", p.box.sent_ids[1], SendMark::Sending}}))
        << "the first one's record went with this write";
    EXPECT_EQ(at_sent_copy, (std::vector<SendRecord>{{"d1@example.test", p.box.sent_ids[0], SendMark::Sent}}));
    EXPECT_TRUE(p.box.on_disk.empty());
    EXPECT_EQ(p.box.writes, 7u);
    EXPECT_EQ(p.box.durable_writes, 3u) << "one sync to the disk per message: before its transaction";

    // A failed send takes its record off again; a record that cannot be
    // written sends nothing and ends the pass, counting no try.
    Pass q;
    q.box.drafts = {draft(1, at(kNow))};
    q.box.send_fails = [](uint32_t) { return std::optional<CoreError>(smtp_error("permanent error (554): no")); };
    q.outcomes();
    EXPECT_TRUE(q.box.on_disk.empty());
    Pass r;
    r.box.drafts = {draft(1, at(kNow)), draft(2, at(kNow))};
    r.box.write_fails = protocol_error("disk full");
    EXPECT_TRUE(r.outcomes().empty());
    EXPECT_EQ(r.sends(), 0u);
    EXPECT_TRUE(r.retry.tries.empty());
    EXPECT_EQ(r.box.calls, (std::vector<std::string>{"folders", "search Drafts", "load 1"}));
}

// A new run (a fresh RetryState) finds what the last one left on disk.
TEST(ScheduleRecord, ARunCutShortIsFinishedNeverSentAgain) {
    struct Case {
        const char* name;
        SendMark mark;
        bool copy_in_sent;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"taken by the server, no Sent copy yet", SendMark::Sent, false,
         {"folders", "search Drafts", "load 7", "look in Sent", "append Sent", "remove 7"}},
        {"taken by the server, Sent copy stored", SendMark::Sent, true,
         {"folders", "search Drafts", "load 7", "look in Sent", "remove 7"}},
        {"cut with an unknown outcome", SendMark::Sending, false,
         {"folders", "search Drafts", "raw 7", "append Drafts", "remove 7"}},
        {"given back, the scheduled one not yet removed", SendMark::Restored, false,
         {"folders", "search Drafts", "remove 7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pass p;
        p.box.drafts = {draft(7, at(kNow - 600)), draft(8, at(kNow + 600))};
        p.box.on_disk = {{"d7@example.test", "sent7@example.test", c.mark}};
        if (c.copy_in_sent) p.box.in_sent = {"sent7@example.test"};
        auto out = p.outcomes();
        EXPECT_EQ(p.box.calls, c.calls);
        EXPECT_EQ(p.sends(), 0u);
        EXPECT_TRUE(p.box.on_disk.empty());
        if (c.mark == SendMark::Sent) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(std::get<SentOutcome>(out[0]).subject, "Subject 7");
            if (!c.copy_in_sent) {
                ASSERT_EQ(p.box.appended.size(), 1u);
                EXPECT_NE(p.box.appended[0].raw.find("Message-ID: <sent7@example.test>"), std::string::npos)
                    << "the copy carries the id it went out with";
                EXPECT_EQ(p.box.appended[0].raw.find("X-Ovelta-Send-At"), std::string::npos);
            }
        } else if (c.mark == SendMark::Sending) {
            ASSERT_EQ(out.size(), 1u);
            const auto& f = std::get<FailedOutcome>(out[0]);
            EXPECT_EQ(f.error, smtp_error(std::string(kMaybeSentText)));
            EXPECT_TRUE(f.restored);
            EXPECT_EQ(p.box.appended[0].raw.find("X-Ovelta-Send-At"), std::string::npos);
        } else {
            EXPECT_TRUE(out.empty());
        }
        // The draft is gone; a later pass has nothing of it to do.
        EXPECT_TRUE(p.outcomes(kNow + 60).empty());
        EXPECT_EQ(p.sends(), 0u);
    }
}

// A give-back that cannot finish stays on disk: the draft is never sent,
// neither in this run nor after the next start, until it is back as an
// ordinary draft.
TEST(ScheduleRecord, AGiveBackThatFailsKeepsTheDraftFromGoingOut) {
    Pass p;
    p.box.drafts = {draft(7, at(kNow - 600))};
    p.box.on_disk = {{"d7@example.test", "sent7@example.test", SendMark::Sending}};
    p.box.append_fails = [](uint32_t) { return std::optional<CoreError>(protocol_error("APPEND failed")); };
    EXPECT_TRUE(p.outcomes().empty());
    EXPECT_EQ(p.box.on_disk.size(), 1u);
    EXPECT_TRUE(p.outcomes(kNow + 60).empty());
    EXPECT_EQ(p.sends(), 0u);

    // Stored but not removed: only the removal is left, with one notice.
    p.box.append_fails = nullptr;
    p.box.remove_fails = [](uint32_t) { return std::optional<CoreError>(network_error("lost")); };
    EXPECT_EQ(p.outcomes(kNow + 120).size(), 1u);
    EXPECT_EQ(p.box.on_disk, (std::vector<SendRecord>{{"d7@example.test", "sent7@example.test", SendMark::Restored}}));
    p.box.remove_fails = nullptr;
    Pass restarted;
    restarted.box.drafts = p.box.drafts;
    restarted.box.on_disk = p.box.on_disk;
    EXPECT_TRUE(restarted.outcomes(kNow + 180).empty());
    EXPECT_EQ(restarted.box.calls, (std::vector<std::string>{"folders", "search Drafts", "remove 7"}));
    EXPECT_EQ(restarted.sends(), 0u);
    EXPECT_TRUE(restarted.box.on_disk.empty());
}
