// Snoozing on IMAP: the Snoozed folder, the messages' flags by UID, putting a
// snooze keyword on messages and checking that it stayed, the snooze of a
// folder's messages, and waking snoozed messages into another folder.
// Keywords are compared without ASCII case throughout.
#pragma once

#include "core/error.h"
#include "core/imap/client.h"
#include "core/imap/store_ops.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pevo_core::imap {

// The name a Snoozed folder is created under, in the personal namespace.
inline constexpr std::string_view kSnoozeFolder = "Snoozed";

// The first selectable folder with the role "snoozed"; with `create`, one
// made when there is none.
boost::asio::awaitable<Result<std::optional<std::string>>> find_snoozed_folder(ImapSession& session, bool create);

// The flags of those of the UIDs the server reports, in ascending UID order.
boost::asio::awaitable<Result<std::vector<FetchedFlags>>> fetch_uid_flags(ImapSession& session,
                                                                          const std::string& folder,
                                                                          const std::vector<uint32_t>& uids);

// Adds the keyword and reads the flags back; keywordsFull when the folder
// refuses or does not keep it.
boost::asio::awaitable<Result<std::vector<FetchedFlags>>> stamp_snooze_keyword(ImapSession& session,
                                                                               const std::string& folder,
                                                                               const std::vector<uint32_t>& uids,
                                                                               const std::string& keyword);

// The other snooze keywords of the records, grouped: (sorted keywords, UIDs),
// groups in ascending order of their lists.
using KeywordGroups = std::vector<std::pair<std::vector<std::string>, std::vector<uint32_t>>>;
KeywordGroups stale_keyword_groups(const std::vector<FetchedFlags>& records, std::string_view keyword);

boost::asio::awaitable<Result<void>> clear_stale_snooze_keywords(ImapSession& session, const std::string& folder,
                                                                 const std::vector<FetchedFlags>& records,
                                                                 const std::string& keyword);

// How far one snooze got, kept across a lost connection: once the move was
// sent, the messages may be in the Snoozed folder (with the keyword they took
// along from the source), and only the Snoozed folder can finish (or undo)
// the work.
struct SnoozeProgress {
    std::string snoozed;
    uint32_t old_uidnext = 0;
    bool move_sent = false;
    bool move_answered = false;  // the move's every command was answered
    bool moved_back = false;     // a rollback brought them back to the source
    std::optional<std::vector<uint32_t>> new_uids;

    bool in_snoozed() const { return move_sent && !moved_back; }
};

// Puts the keyword of `minutes` (whole Unix minutes, rounded up to a quarter
// hour) on the messages in `folder`, moves them to the Snoozed folder and
// checks it there, so that no cut leaves a message in Snoozed without its
// time; or re-stamps them in place when `folder` is the Snoozed folder.
// Records its progress when given.
boost::asio::awaitable<Result<void>> snooze_in_folder(ImapSession& session, const std::string& folder,
                                                      const std::vector<uint32_t>& uids, int64_t minutes,
                                                      SnoozeProgress* progress = nullptr);

// Finishes, on a new session, a snooze whose connection was lost after its
// move was sent: the moved messages are found in the Snoozed folder and
// stamped, or moved back; messages the move never reached are snoozed from
// `folder` as usual.
boost::asio::awaitable<Result<void>> resume_snooze(ImapSession& session, const std::string& folder,
                                                   const std::vector<uint32_t>& uids, int64_t minutes,
                                                   SnoozeProgress& progress);

// A message to wake: its UID in the source and the keywords to take off.
struct WakeRecord {
    uint32_t uid = 0;
    std::vector<std::string> keywords;
};

// What the keyword removal after a wake sends: (sorted keywords, new UIDs)
// per group, and the keywords of messages whose new UID is unknown, which are
// searched for in the target.
struct KeywordRemoval {
    KeywordGroups groups;
    std::vector<std::string> fallback;
};
KeywordRemoval plan_keyword_removal(const std::vector<WakeRecord>& records, const UidPairs& pairs);

// Unread, moved from `source` to `target`, the records' keywords taken off
// there. Only the flag change and the move can fail it.
boost::asio::awaitable<Result<void>> wake_messages(ImapSession& session, const std::string& source,
                                                   const std::string& target, const std::vector<WakeRecord>& records);

}  // namespace pevo_core::imap
