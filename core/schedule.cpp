#include "core/schedule.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/compose_mime.h"
#include "core/log.h"
#include "core/unicode.h"

namespace pevo_core::schedule {

namespace {

using boost::asio::awaitable;
using imap::MessageFlag;

auto logger() { return log::get("pevo_core::schedule"); }

int64_t saturating_add(int64_t a, int64_t b) {
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
    if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
    return a + b;
}

int64_t saturating_sub(int64_t a, int64_t b) {
    if (b == std::numeric_limits<int64_t>::min()) return a >= 0 ? std::numeric_limits<int64_t>::max() : a - b;
    return saturating_add(a, -b);
}

// Clears `running` however the pass ends: a result, an error, or the task
// destroyed while suspended.
class RunningGuard {
public:
    explicit RunningGuard(std::atomic<bool>& flag) : flag_(flag) {}
    RunningGuard(const RunningGuard&) = delete;
    RunningGuard& operator=(const RunningGuard&) = delete;
    ~RunningGuard() { flag_.store(false); }

private:
    std::atomic<bool>& flag_;
};

void remember_sent(RetryState& retry, const std::string& key) {
    std::lock_guard lock(retry.mutex);
    retry.tries.erase(key);
    retry.backoff.erase(key);
    retry.sent_keys.push_back(key);
    while (retry.sent_keys.size() > kSentKeysKept) retry.sent_keys.pop_front();
}

// Stores the ordinary draft and removes the scheduled one; whether the
// ordinary one was stored.
awaitable<bool> store_ordinary(ScheduleMailbox& mailbox, const std::string& drafts, uint32_t uid,
                               const std::string& raw) {
    static const std::vector<MessageFlag> kDraftFlags{MessageFlag::Seen, MessageFlag::Draft};
    auto stored = co_await mailbox.append(drafts, raw, kDraftFlags);
    if (!stored) {
        logger()->warn("could not turn the scheduled draft {} back into an ordinary one: {}", uid,
                       stored.error().display());
        co_return false;
    }
    auto removed = co_await mailbox.remove(drafts, uid);
    if (!removed)
        logger()->warn("could not remove the scheduled draft {} after saving it as an ordinary one: {}", uid,
                       removed.error().display());
    co_return true;
}

}  // namespace

std::string draft_key(const MessageSummary& draft) {
    if (draft.message_id) return *draft.message_id;
    return draft.folder + '\x01' + std::to_string(draft.uid);
}

std::optional<int64_t> send_at_seconds(std::string_view text) {
    auto t = compose::parse_rfc3339(unicode::trim_white_space(text));
    if (!t) return std::nullopt;
    return t->time_since_epoch().count();
}

DueDrafts select_due_scheduled(RetryState& retry, const std::vector<MessageSummary>& drafts, int64_t now) {
    std::vector<const MessageSummary*> due;
    for (const auto& d : drafts) {
        if (!d.send_at) continue;
        auto at = send_at_seconds(*d.send_at);
        if (at && *at <= now) due.push_back(&d);
    }
    // The raw texts are compared, not the instants they name.
    std::stable_sort(due.begin(), due.end(), [](const MessageSummary* a, const MessageSummary* b) {
        if (*a->send_at != *b->send_at) return *a->send_at < *b->send_at;
        return a->uid < b->uid;
    });
    DueDrafts out;
    std::lock_guard lock(retry.mutex);
    for (const MessageSummary* d : due) {
        std::string key = draft_key(*d);
        if (std::find(retry.sent_keys.begin(), retry.sent_keys.end(), key) != retry.sent_keys.end()) {
            out.remove_only.push_back(*d);
            continue;
        }
        if (auto it = retry.tries.find(key); it != retry.tries.end() && it->second >= kTriesAllowed) continue;
        if (auto it = retry.backoff.find(key); it != retry.backoff.end() && it->second.not_before > now) continue;
        out.send.push_back(*d);
    }
    return out;
}

compose::Outgoing outgoing_from_draft(const MessageDetail& detail, const std::vector<std::string>& attachment_bytes) {
    compose::Outgoing out;
    out.to = detail.to;
    out.cc = detail.cc;
    out.bcc = detail.bcc;
    out.subject = detail.subject;
    out.html = detail.html.value_or("");
    out.text = detail.text.value_or("");
    for (size_t i = 0; i < detail.attachments.size() && i < attachment_bytes.size(); ++i) {
        compose::OutgoingAttachment a;
        a.filename = detail.attachments[i].filename;
        a.mime_type = detail.attachments[i].mime_type;
        a.data_base64 = compose::mime::base64(attachment_bytes[i], false);
        out.attachments.push_back(std::move(a));
    }
    out.references = detail.references;
    out.in_reply_to = detail.in_reply_to;
    out.importance = detail.importance;
    out.request_read_receipt = detail.read_receipt_to.has_value();
    out.send_at = detail.send_at;
    return out;
}

bool is_transient(const CoreError& error) {
    if (error.kind() == ErrorKind::Network) return true;
    return error.kind() == ErrorKind::Smtp && error.text().starts_with("transient error (4");
}

int64_t transient_delay(uint64_t earlier_failures) {
    if (earlier_failures == 0) return 60;
    if (earlier_failures == 1) return 300;
    return 900;
}

awaitable<GiveUpAnswer> give_up_scheduled(ScheduleMailbox& mailbox, RetryState& retry, const Address& sender,
                                          const std::string& drafts, const MessageSummary& draft,
                                          const std::optional<compose::Outgoing>& message, CoreError error,
                                          int64_t now) {
    const std::string key = draft_key(draft);
    const uint32_t uid = draft.uid;
    if (is_transient(error)) {
        logger()->info("scheduled message {} could not be sent for now: {}", uid, error.display());
        bool expired = false;
        {
            std::lock_guard lock(retry.mutex);
            auto [it, fresh] = retry.backoff.try_emplace(key, DraftBackoff{now, 0, now});
            DraftBackoff& b = it->second;
            if (saturating_sub(now, b.since) >= kTransientGiveUpAfter) {
                expired = true;
            } else {
                b.not_before = saturating_add(now, transient_delay(b.failures));
                if (b.failures < std::numeric_limits<uint64_t>::max()) ++b.failures;
            }
        }
        if (!expired) {
            GiveUpAnswer answer;
            answer.next = error.kind() == ErrorKind::Network ? GiveUpAnswer::Next::EndPass : GiveUpAnswer::Next::GoOn;
            co_return answer;
        }
        logger()->warn("scheduled message {} kept failing for a day, giving it up", uid);
    } else {
        uint8_t count;
        {
            std::lock_guard lock(retry.mutex);
            uint8_t& t = retry.tries[key];
            if (t < 255) ++t;
            count = t;
        }
        logger()->info("scheduled message {} could not be sent (try {}): {}", uid, count, error.display());
        if (count < kTriesAllowed && error.kind() != ErrorKind::Parse) co_return GiveUpAnswer{};
    }

    {
        std::lock_guard lock(retry.mutex);
        retry.backoff.erase(key);
        retry.tries[key] = kTriesAllowed;
    }
    bool restored = false;
    if (message) {
        // The pass cleared `send_at`: the new draft is an ordinary one with a fresh Message-ID.
        auto built = compose::compose_draft(sender, *message);
        if (built) restored = co_await store_ordinary(mailbox, drafts, uid, built->raw);
    } else {
        auto raw = co_await mailbox.raw_draft(drafts, uid);
        if (!raw) {
            logger()->warn("could not read the scheduled draft {} to turn it back into an ordinary one: {}", uid,
                           raw.error().display());
        } else {
            restored = co_await store_ordinary(mailbox, drafts, uid,
                                               compose::remove_header(*raw, compose::kSendAtHeader));
        }
    }
    GiveUpAnswer answer;
    answer.next = GiveUpAnswer::Next::Failed;
    answer.failed = FailedOutcome{std::move(error), message ? message->subject : draft.subject, drafts, restored};
    co_return answer;
}

awaitable<Result<std::vector<ScheduledOutcome>>> send_due_scheduled(ScheduleMailbox& mailbox, const Address& sender,
                                                                    RetryState& retry, const std::atomic<bool>& stop,
                                                                    int64_t now) {
    using Outcomes = std::vector<ScheduledOutcome>;
    bool expected = false;
    if (!retry.running.compare_exchange_strong(expected, true)) co_return Outcomes{};
    RunningGuard running(retry.running);
    if (stop.load()) co_return Outcomes{};

    auto folders = co_await mailbox.folders();
    if (!folders) co_return fail(std::move(folders).error());
    std::optional<std::string> drafts, sent;
    for (const auto& f : *folders) {
        if (!drafts && f.role == imap::FolderRole::Drafts) drafts = f.path;
        if (!sent && f.role == imap::FolderRole::Sent) sent = f.path;
    }
    if (!drafts) co_return Outcomes{};

    auto scheduled = co_await mailbox.scheduled_drafts(*drafts);
    if (!scheduled) co_return fail(std::move(scheduled).error());
    DueDrafts due = select_due_scheduled(retry, *scheduled, now);

    for (const auto& d : due.remove_only) {
        if (stop.load()) co_return Outcomes{};
        auto removed = co_await mailbox.remove(*drafts, d.uid);
        if (!removed)
            logger()->warn("could not remove the sent scheduled draft {}: {}", d.uid, removed.error().display());
    }

    Outcomes outcomes;
    for (const auto& d : due.send) {
        if (stop.load()) break;
        std::optional<CoreError> failure;
        std::optional<compose::Outgoing> message;
        auto loaded = co_await mailbox.load_draft(*drafts, d.uid);
        if (!loaded) {
            // Gone since the search (the user deleted or sent it): nothing to do.
            if (loaded.error().kind() == ErrorKind::NotFound) continue;
            failure = std::move(loaded).error();
        } else {
            message = std::move(*loaded);
            message->send_at.reset();
            auto raw = co_await mailbox.send(sender, *message);
            if (!raw) {
                failure = std::move(raw).error();
            } else {
                remember_sent(retry, draft_key(d));
                if (sent) {
                    static const std::vector<MessageFlag> kSentFlags{MessageFlag::Seen};
                    auto copied = co_await mailbox.append(*sent, *raw, kSentFlags);
                    if (!copied)
                        logger()->warn("could not save the scheduled message to Sent: {}", copied.error().display());
                }
                auto removed = co_await mailbox.remove(*drafts, d.uid);
                if (!removed)
                    logger()->warn("could not remove the sent scheduled draft {}: {}", d.uid,
                                   removed.error().display());
                SentOutcome out;
                out.subject = message->subject;
                for (const auto* list : {&message->to, &message->cc, &message->bcc})
                    out.recipients.insert(out.recipients.end(), list->begin(), list->end());
                out.drafts = *drafts;
                out.sent = sent;
                outcomes.emplace_back(std::move(out));
                continue;
            }
        }
        auto answer = co_await give_up_scheduled(mailbox, retry, sender, *drafts, d, message, std::move(*failure), now);
        if (answer.next == GiveUpAnswer::Next::EndPass) break;
        if (answer.next == GiveUpAnswer::Next::Failed) outcomes.emplace_back(std::move(*answer.failed));
    }
    co_return outcomes;
}

}  // namespace pevo_core::schedule
