// Sending scheduled drafts: one pass over an account's Drafts folder sends the
// drafts whose X-Ovelta-Send-At time has come, keeps a Sent copy, removes the
// draft, and counts, backs off and finally gives back the ones that fail. The
// pass reaches the mailbox only through `ScheduleMailbox`, which the
// application implements with its session slots; what must outlive a pass
// lives in the account's `RetryState`.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/compose.h"
#include "core/error.h"
#include "core/imap/flags.h"
#include "core/imap/folders.h"
#include "core/records.h"

namespace pevo_core::schedule {

// The Drafts search of a pass: every undeleted draft that has the header at all.
inline const std::string kScheduledSearch = "UNDELETED HEADER " + std::string(compose::kSendAtHeader) + " \"\"";
// How many sent drafts are remembered, so that one whose removal failed is
// removed and not sent again.
inline constexpr size_t kSentKeysKept = 1000;
// Transient failures are retried for this long after the first one.
inline constexpr int64_t kTransientGiveUpAfter = 86400;
// A draft is given up at this many failures that are not transient.
inline constexpr uint8_t kTriesAllowed = 3;

struct DraftBackoff {
    int64_t since = 0;        // Unix seconds of the first transient failure
    uint64_t failures = 0;    // transient failures so far
    int64_t not_before = 0;   // not selected before this Unix second
};

// What the durable record of the sends in flight says of one draft. It is
// written before the SMTP transaction and again after its success, so that
// a run cut off in between never sends the draft a second time.
enum class SendMark : std::uint8_t {
    Sending,   // the transaction may have begun; its outcome is unknown
    Sent,      // the server took the message; the Sent copy and the removal may be missing
    Restored,  // the ordinary draft is stored; only the scheduled one is left to remove
};

struct SendRecord {
    std::string key;         // draft_key of the scheduled draft
    std::string message_id;  // the bare Message-ID the message is sent with
    SendMark mark = SendMark::Sending;

    bool operator==(const SendRecord&) const = default;
};

// The text of the failure a draft is given back with when a run ended while
// it was being sent.
inline constexpr std::string_view kMaybeSentText =
    "sending was cut off before the server's answer came; the message may have been sent";

// What the passes of one account share. Only the record of sends in flight
// is on disk (ScheduleMailbox::write_send_records); the rest lives as long
// as the program.
struct RetryState {
    // True while a pass of the account works; taken by compare-and-swap.
    std::atomic<bool> running{false};
    std::mutex mutex;
    // Below: only with `mutex` held, and never across mailbox or SMTP work.
    std::deque<std::string> sent_keys;  // oldest first, at most kSentKeysKept
    std::unordered_map<std::string, uint8_t> tries;
    std::unordered_map<std::string, DraftBackoff> backoff;
    // The record of sends in flight as last written, read at the first pass;
    // only the pass that holds `running` touches it.
    std::optional<std::vector<SendRecord>> records;
};

struct SentOutcome {
    std::string subject;
    std::vector<Address> recipients;  // To, then Cc, then Bcc
    std::string drafts;
    std::optional<std::string> sent;
};

struct FailedOutcome {
    CoreError error;
    std::string subject;
    std::string drafts;
    bool restored = false;  // the ordinary draft was stored
};

using ScheduledOutcome = std::variant<SentOutcome, FailedOutcome>;

// The mail access of one account. Each operation holds a session only for
// its own duration.
class ScheduleMailbox {
public:
    virtual ~ScheduleMailbox() = default;
    virtual boost::asio::awaitable<Result<std::vector<imap::Folder>>> folders() = 0;
    // The drafts of the folder that carry a send-at value.
    virtual boost::asio::awaitable<Result<std::vector<MessageSummary>>> scheduled_drafts(const std::string& drafts) = 0;
    virtual boost::asio::awaitable<Result<compose::Outgoing>> load_draft(const std::string& drafts, uint32_t uid) = 0;
    // The message as sent with that bare Message-ID, Bcc included, for the Sent copy.
    virtual boost::asio::awaitable<Result<std::string>> send(const Address& sender, const compose::Outgoing& message,
                                                             const std::string& message_id) = 0;
    virtual boost::asio::awaitable<Result<std::string>> raw_draft(const std::string& drafts, uint32_t uid) = 0;
    virtual boost::asio::awaitable<Result<void>> append(const std::string& folder, const std::string& raw,
                                                        const std::vector<imap::MessageFlag>& flags) = 0;
    // Flagged \Deleted and expunged; never moved to the trash.
    virtual boost::asio::awaitable<Result<void>> remove(const std::string& drafts, uint32_t uid) = 0;
    // Whether a message with that bare Message-ID is in the folder.
    virtual boost::asio::awaitable<Result<bool>> holds_message(const std::string& folder,
                                                               const std::string& message_id) = 0;
    // The account's record of sends in flight as last written; empty when none was.
    virtual boost::asio::awaitable<Result<std::vector<SendRecord>>> read_send_records() = 0;
    // Replaces that record. `durable`: done once it is on the disk itself (a
    // send that is about to begin); else once it would outlive the program.
    virtual boost::asio::awaitable<Result<void>> write_send_records(const std::vector<SendRecord>& records,
                                                                    bool durable) = 0;
};

// The draft's identity in RetryState: its Message-ID, or for a draft without
// one its folder, U+0001 and its UID.
std::string draft_key(const MessageSummary& draft);

// Whole Unix seconds of an RFC 3339 text (trimmed); nothing when it is no time.
std::optional<int64_t> send_at_seconds(std::string_view text);

struct DueDrafts {
    std::vector<MessageSummary> send;
    std::vector<MessageSummary> remove_only;  // sent before; only to be removed
};

// The due drafts in send-at text order (byte-wise; ties by UID), split by
// what RetryState says of them. Takes the state's mutex.
DueDrafts select_due_scheduled(RetryState& retry, const std::vector<MessageSummary>& drafts, int64_t now);

// The message a scheduled draft is sent as: its detail's fields, and the
// attachments as base64 of the fetched parts (in the detail's order).
compose::Outgoing outgoing_from_draft(const MessageDetail& detail, const std::vector<std::string>& attachment_bytes);

// A network failure or a 4xx reply: retried with a delay instead of counted.
bool is_transient(const CoreError& error);

// 60, 300, then 900 seconds after 0, 1, 2 or more earlier transient failures.
int64_t transient_delay(uint64_t earlier_failures);

struct GiveUpAnswer {
    enum class Next : std::uint8_t { GoOn, EndPass, Failed };
    Next next = Next::GoOn;
    std::optional<FailedOutcome> failed;  // with Next::Failed
};

// Counts or backs off a draft that failed to load (`message` none) or to
// send, and gives it back as an ordinary draft once it has failed enough.
boost::asio::awaitable<GiveUpAnswer> give_up_scheduled(ScheduleMailbox& mailbox, RetryState& retry,
                                                       const Address& sender, const std::string& drafts,
                                                       const MessageSummary& draft,
                                                       const std::optional<compose::Outgoing>& message,
                                                       CoreError error, int64_t now);

// One pass. An error only when the folder list or the Drafts search failed;
// an empty list when another pass of the account is running, the stop flag
// is set, or there is no Drafts folder.
boost::asio::awaitable<Result<std::vector<ScheduledOutcome>>> send_due_scheduled(ScheduleMailbox& mailbox,
                                                                                 const Address& sender,
                                                                                 RetryState& retry,
                                                                                 const std::atomic<bool>& stop,
                                                                                 int64_t now);

}  // namespace pevo_core::schedule
