#include "core/schedule.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/base64.h"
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

struct Restore {
    bool stored = false;   // the ordinary draft is in Drafts
    bool removed = false;  // and the scheduled one is gone
};

// Stores the ordinary draft and removes the scheduled one.
awaitable<Restore> store_ordinary(ScheduleMailbox& mailbox, const std::string& drafts, uint32_t uid,
                                  const std::string& raw) {
    static const std::vector<MessageFlag> kDraftFlags{MessageFlag::Seen, MessageFlag::Draft};
    auto stored = co_await mailbox.append(drafts, raw, kDraftFlags);
    if (!stored) {
        logger()->warn("could not turn the scheduled draft {} back into an ordinary one: {}", uid,
                       stored.error().display());
        co_return Restore{};
    }
    auto removed = co_await mailbox.remove(drafts, uid);
    if (!removed)
        logger()->warn("could not remove the scheduled draft {} after saving it as an ordinary one: {}", uid,
                       removed.error().display());
    co_return Restore{true, static_cast<bool>(removed)};
}

// The scheduled draft as an ordinary one, from its own bytes (it keeps its
// Message-ID).
awaitable<Restore> restore_from_raw(ScheduleMailbox& mailbox, const std::string& drafts, uint32_t uid) {
    auto raw = co_await mailbox.raw_draft(drafts, uid);
    if (!raw) {
        logger()->warn("could not read the scheduled draft {} to turn it back into an ordinary one: {}", uid,
                       raw.error().display());
        co_return Restore{};
    }
    co_return co_await store_ordinary(mailbox, drafts, uid, compose::remove_header(*raw, compose::kSendAtHeader));
}

bool is_sent_key(RetryState& retry, const std::string& key) {
    std::lock_guard lock(retry.mutex);
    return std::find(retry.sent_keys.begin(), retry.sent_keys.end(), key) != retry.sent_keys.end();
}

void give_up_key(RetryState& retry, const std::string& key) {
    std::lock_guard lock(retry.mutex);
    retry.backoff.erase(key);
    retry.tries[key] = kTriesAllowed;
}

SentOutcome sent_outcome(const compose::Outgoing& message, const std::string& drafts,
                         const std::optional<std::string>& sent) {
    SentOutcome out;
    out.subject = message.subject;
    for (const auto* list : {&message.to, &message.cc, &message.bcc})
        out.recipients.insert(out.recipients.end(), list->begin(), list->end());
    out.drafts = drafts;
    out.sent = sent;
    return out;
}

// A draft the record says the server took: its Sent copy (built again with
// the Message-ID it went out with) unless Sent holds one already, then its
// removal. Whether nothing of it is left to do.
awaitable<bool> finish_sent(ScheduleMailbox& mailbox, const Address& sender, const SendRecord& record,
                            const std::vector<const MessageSummary*>& drafts_of, const std::string& drafts,
                            const std::optional<std::string>& sent, std::vector<ScheduledOutcome>& outcomes) {
    const MessageSummary& first = *drafts_of.front();
    compose::Outgoing message;
    message.subject = first.subject;
    bool loaded = false;
    if (auto draft = co_await mailbox.load_draft(drafts, first.uid)) {
        message = std::move(*draft);
        message.send_at.reset();
        loaded = true;
    }
    if (sent) {
        auto held = co_await mailbox.holds_message(*sent, record.message_id);
        if (!held) {
            logger()->warn("could not look for the sent scheduled message in Sent: {}", held.error().display());
            co_return false;
        }
        if (!*held) {
            auto built = loaded ? compose::build_message(sender, message, record.message_id, false)
                                : Result<std::string>(fail(protocol_error("the draft could not be read")));
            if (!built) {
                logger()->warn("could not save the scheduled message to Sent: {}", built.error().display());
            } else {
                static const std::vector<MessageFlag> kSentFlags{MessageFlag::Seen};
                if (auto copied = co_await mailbox.append(*sent, *built, kSentFlags); !copied)
                    logger()->warn("could not save the scheduled message to Sent: {}", copied.error().display());
            }
        }
    }
    bool all_removed = true;
    for (const MessageSummary* d : drafts_of) {
        if (auto removed = co_await mailbox.remove(drafts, d->uid); !removed) {
            logger()->warn("could not remove the sent scheduled draft {}: {}", d->uid, removed.error().display());
            all_removed = false;
        }
    }
    if (all_removed) outcomes.emplace_back(sent_outcome(message, drafts, sent));
    co_return all_removed;
}

// What a run cut short left in the record: drafts the server took are
// finished, drafts whose transaction was cut are given back as ordinary
// drafts (they may have gone out), and neither is ever sent again. Returns
// the keys it dealt with, whose drafts the rest of the pass leaves alone.
awaitable<std::vector<std::string>> settle_records(ScheduleMailbox& mailbox, const Address& sender,
                                                   RetryState& retry, const std::string& drafts,
                                                   const std::optional<std::string>& sent,
                                                   const std::vector<MessageSummary>& scheduled,
                                                   std::vector<ScheduledOutcome>& outcomes) {
    std::vector<SendRecord>& records = *retry.records;
    std::vector<SendRecord> left;
    std::vector<std::string> keys;
    for (SendRecord record : records) {
        std::vector<const MessageSummary*> drafts_of;
        for (const auto& d : scheduled)
            if (draft_key(d) == record.key) drafts_of.push_back(&d);
        keys.push_back(record.key);
        bool done = drafts_of.empty();
        if (!done && record.mark == SendMark::Sent && is_sent_key(retry, record.key)) {
            // Sent in this run, with its copy and its outcome: only the removal failed.
            done = true;
            for (const MessageSummary* d : drafts_of) {
                if (auto removed = co_await mailbox.remove(drafts, d->uid); !removed) {
                    logger()->warn("could not remove the sent scheduled draft {}: {}", d->uid,
                                   removed.error().display());
                    done = false;
                }
            }
        } else if (!done && record.mark == SendMark::Sent) {
            remember_sent(retry, record.key);
            done = co_await finish_sent(mailbox, sender, record, drafts_of, drafts, sent, outcomes);
        } else if (!done) {
            give_up_key(retry, record.key);
            bool stored = record.mark == SendMark::Restored, removed = true;
            for (const MessageSummary* d : drafts_of) {
                if (record.mark == SendMark::Restored) {
                    if (auto r = co_await mailbox.remove(drafts, d->uid); !r) {
                        logger()->warn("could not remove the scheduled draft {} after saving it as an ordinary one: {}",
                                       d->uid, r.error().display());
                        removed = false;
                    }
                    continue;
                }
                Restore r = co_await restore_from_raw(mailbox, drafts, d->uid);
                stored = stored || r.stored;
                removed = removed && r.removed;
            }
            if (record.mark == SendMark::Sending && stored) {
                logger()->warn("scheduled message {} was being sent when the program stopped; given back as a draft",
                               drafts_of.front()->uid);
                outcomes.emplace_back(FailedOutcome{smtp_error(std::string(kMaybeSentText)),
                                                    drafts_of.front()->subject, drafts, true});
                record.mark = SendMark::Restored;
            }
            done = stored && removed;
        }
        if (!done) left.push_back(std::move(record));
    }
    if (left != records) {
        if (auto w = co_await mailbox.write_send_records(left, false); !w)
            logger()->warn("could not update the record of scheduled messages being sent: {}", w.error().display());
        records = std::move(left);
    }
    co_return keys;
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
        a.data_base64 = base64::encode(attachment_bytes[i]);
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

    give_up_key(retry, key);
    bool restored = false;
    if (message) {
        // The pass cleared `send_at`: the new draft is an ordinary one with a fresh Message-ID.
        auto built = compose::compose_draft(sender, *message);
        if (built) restored = (co_await store_ordinary(mailbox, drafts, uid, built->raw)).stored;
    } else {
        restored = (co_await restore_from_raw(mailbox, drafts, uid)).stored;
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

    if (!retry.records) {
        // Nothing is sent before the record is known: it may say that a
        // draft of this folder went out already.
        auto read = co_await mailbox.read_send_records();
        if (!read) co_return fail(std::move(read).error());
        retry.records = std::move(*read);
    }
    std::vector<SendRecord>& records = *retry.records;
    Outcomes outcomes;
    if (!records.empty()) {
        const std::vector<std::string> settled =
            co_await settle_records(mailbox, sender, retry, *drafts, sent, *scheduled, outcomes);
        std::erase_if(*scheduled, [&](const MessageSummary& d) {
            return std::find(settled.begin(), settled.end(), draft_key(d)) != settled.end();
        });
    }
    DueDrafts due = select_due_scheduled(retry, *scheduled, now);

    for (const auto& d : due.remove_only) {
        if (stop.load()) co_return outcomes;
        auto removed = co_await mailbox.remove(*drafts, d.uid);
        if (!removed)
            logger()->warn("could not remove the sent scheduled draft {}: {}", d.uid, removed.error().display());
    }

    // Only the record written before a transaction has to reach the disk
    // itself: lost with the machine, a "sent" record leaves "sending", and
    // the draft comes back as one that may have been sent, never twice.
    // Records of drafts sent and removed are dropped with the next write, or
    // with one write at the end: no write of their own.
    bool stale = false;
    auto write = [&](bool durable) -> awaitable<Result<void>> {
        auto w = co_await mailbox.write_send_records(records, durable);
        if (w) stale = false;
        co_return w;
    };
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
            const std::string key = draft_key(d);
            const std::string id = compose::new_message_id(sender.email);
            records.push_back(SendRecord{key, id, SendMark::Sending});
            if (auto w = co_await write(true); !w) {
                // Without the record a cut could send it twice: not now.
                records.pop_back();
                logger()->warn("could not record that scheduled message {} is being sent, so it waits: {}", d.uid,
                               w.error().display());
                break;
            }
            auto raw = co_await mailbox.send(sender, *message, id);
            if (!raw) {
                failure = std::move(raw).error();
                // Not sent: the record goes. Should this write fail, the next
                // start gives the draft back as one that may have been sent.
                records.pop_back();
                if (auto w = co_await write(false); !w)
                    logger()->warn("could not update the record of scheduled messages being sent: {}",
                                   w.error().display());
            } else {
                records.back().mark = SendMark::Sent;
                if (auto w = co_await write(false); !w)
                    logger()->warn("could not record that scheduled message {} was sent: {}", d.uid,
                                   w.error().display());
                remember_sent(retry, key);
                if (sent) {
                    static const std::vector<MessageFlag> kSentFlags{MessageFlag::Seen};
                    auto copied = co_await mailbox.append(*sent, *raw, kSentFlags);
                    if (!copied)
                        logger()->warn("could not save the scheduled message to Sent: {}", copied.error().display());
                }
                auto removed = co_await mailbox.remove(*drafts, d.uid);
                if (!removed) {
                    logger()->warn("could not remove the sent scheduled draft {}: {}", d.uid,
                                   removed.error().display());
                } else {
                    std::erase_if(records, [&](const SendRecord& r) { return r.key == key && r.message_id == id; });
                    stale = true;
                }
                outcomes.emplace_back(sent_outcome(*message, *drafts, sent));
                continue;
            }
        }
        auto answer = co_await give_up_scheduled(mailbox, retry, sender, *drafts, d, message, std::move(*failure), now);
        if (answer.next == GiveUpAnswer::Next::EndPass) break;
        if (answer.next == GiveUpAnswer::Next::Failed) outcomes.emplace_back(std::move(*answer.failed));
    }
    if (stale) {
        if (auto w = co_await write(false); !w)
            logger()->warn("could not update the record of scheduled messages being sent: {}", w.error().display());
    }
    co_return outcomes;
}

}  // namespace pevo_core::schedule
