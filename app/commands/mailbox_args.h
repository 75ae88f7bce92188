// The structured arguments of the mailbox commands (the flag change, the
// structured search) and the small rules of their plain ones. Pure functions:
// the channel's refusals are decided here before any account work.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/args.h"
#include "core/imap/flags.h"
#include "core/imap/search.h"

namespace ovelta_lib::commands {

// A page never holds more than this, whatever the page asks.
inline constexpr uint32_t kDefaultPageSize = 50;
inline constexpr uint32_t kMaxPageSize = 200;

// null or absent: 50; 0 counts as 1; above 200 counts as 200.
uint32_t page_size(std::optional<uint32_t> limit);

// The `change` of set_flags: each flag true (add), false (remove) or absent.
struct FlagChange {
    std::optional<bool> seen;
    std::optional<bool> flagged;
    std::optional<bool> answered;
    std::optional<bool> forwarded;
    std::optional<bool> mdn_sent;
    std::vector<std::string> add_keywords;
    std::vector<std::string> remove_keywords;

    bool operator==(const FlagChange&) const = default;
};

// An object (unknown keys ignored, null flags absent) or an array of five to
// seven values in the order seen, flagged, answered, forwarded, mdnSent,
// addKeywords, removeKeywords.
ArgResult<FlagChange> flag_change_from_json(const nlohmann::json& value, std::string_view command);

// The flags to add and to remove, in the order of their codes.
struct FlagLists {
    std::vector<pevo_core::imap::MessageFlag> add;
    std::vector<pevo_core::imap::MessageFlag> remove;
    bool operator==(const FlagLists&) const = default;
};
FlagLists flag_lists(const FlagChange& change);

// The `query` object of search_query: every key may be missing; `text`,
// `unread`, `flagged` and `hasAttachments` refuse null, the other texts take it.
ArgResult<pevo_core::imap::search::SearchQuery> search_query_from_json(const nlohmann::json& value,
                                                                       std::string_view command);

}  // namespace ovelta_lib::commands
