// Operations that change what a folder holds: flags and keywords (STORE),
// moves (RFC 6851 MOVE, or COPY with COPYUID of RFC 4315, \Deleted and an
// expunge), deletion, APPEND with APPENDUID, and UID EXPUNGE.
#pragma once

#include "core/error.h"
#include "core/imap/client.h"
#include "core/imap/fetch_map.h"
#include "core/imap/flags.h"
#include "core/records.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pevo_core::imap {

using UidPairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Gives the added keyword flags the folder refused (they are not sent).
boost::asio::awaitable<Result<std::vector<MessageFlag>>> store_flags(ImapSession& session, const std::string& folder,
                                                                    const std::vector<uint32_t>& uids,
                                                                    const std::vector<MessageFlag>& add,
                                                                    const std::vector<MessageFlag>& remove);

// Gives the added keywords the folder refused; removals it cannot hold are dropped.
boost::asio::awaitable<Result<std::vector<std::string>>> store_keywords(ImapSession& session,
                                                                       const std::string& folder,
                                                                       const std::vector<uint32_t>& uids,
                                                                       const std::vector<std::string>& add,
                                                                       const std::vector<std::string>& remove);

boost::asio::awaitable<Result<UidPairs>> move_or_copy_uids(ImapSession& session, const std::string& from,
                                                           const std::vector<uint32_t>& uids, const std::string& to);
boost::asio::awaitable<Result<void>> move_uids(ImapSession& session, const std::string& from,
                                               const std::vector<uint32_t>& uids, const std::string& to);

// To the trash folder, or for good when there is none or the folder is the trash.
boost::asio::awaitable<Result<void>> delete_uids(ImapSession& session, const std::string& folder,
                                                 const std::vector<uint32_t>& uids,
                                                 const std::optional<std::string>& trash);

// UID EXPUNGE of one set with UIDPLUS; EXPUNGE of the whole folder without.
boost::asio::awaitable<Result<void>> expunge_uids(ImapSession& session, const std::string& set_text);

// The new UID when the server reports APPENDUID. A message holding NUL bytes
// goes as a binary literal where the server announces BINARY and is refused
// before anything is sent elsewhere. `raw` is sent from
// where it lies, never copied.
boost::asio::awaitable<Result<std::optional<uint32_t>>> append_message(
    ImapSession& session, const std::string& folder, const std::vector<MessageFlag>& flags,
    std::optional<std::chrono::sys_seconds> date, const std::string& raw);
boost::asio::awaitable<Result<std::optional<uint32_t>>> append_to_folder(ImapSession& session,
                                                                        const std::string& folder,
                                                                        const std::vector<MessageFlag>& flags,
                                                                        const std::string& raw);

// OK passes; TRYCREATE or NONEXISTENT names the destination as not found.
Result<void> check_transfer_completion(const CommandResult& result, const std::string& destination,
                                       std::string_view name);

// The APPEND date form in UTC with English month names: "05-Mar-2024 07:07:02 +0000".
std::string append_date_text(std::chrono::sys_seconds utc);

struct FetchedFlags {
    uint32_t uid = 0;
    MessageFlags flags;
};
std::vector<FetchedFlags> filter_fetched_flags(const std::vector<uint32_t>& wanted, const FetchMap& map);

}  // namespace pevo_core::imap
