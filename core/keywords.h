// Message keywords that the program and the interface put on messages: which
// user keywords may be stored at all, and the snooze keyword "$snz_" followed
// by the wake-up time in whole Unix minutes.
#pragma once

#include "core/error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pevo_core::keywords {

inline constexpr size_t kMaxKeywordChars = 64;
inline constexpr std::string_view kSnoozePrefix = "$snz_";
inline constexpr size_t kMaxSnoozeDigits = 12;

// The minutes of a snooze keyword ("$snz_" in any ASCII case, then 1 to 12
// ASCII digits), or nothing for any other keyword.
std::optional<int64_t> snooze_suffix(std::string_view keyword);

// The largest wake-up time among the list's snooze keywords.
std::optional<int64_t> latest_snooze_time(const std::vector<std::string>& keywords);

// Index of the next snooze keyword at or after `from`, or keywords.size().
size_t next_snooze_keyword(const std::vector<std::string>& keywords, size_t from);

// Minutes rounded up to a quarter hour of UTC (saturating at the largest value).
int64_t quarter_hour_ceiling(int64_t minutes);

// The keyword a snooze until `minutes` writes: "$snz_" and the minutes rounded
// up to a quarter hour, in decimal.
std::string snooze_keyword(int64_t minutes);

// Every snooze keyword as spelled, in list order (for STORE -FLAGS).
std::vector<std::string> collect_snooze_keywords(const std::vector<std::string>& keywords);

// A user keyword must be 1 to 64 printable ASCII characters that an IMAP atom
// may hold (RFC 3501 section 9, atom-specials). Parse error otherwise.
Result<void> validate_keyword(std::string_view keyword);

// The first refusal of the list, in order.
Result<void> check_keyword(const std::vector<std::string>& keywords);

// The keywords with later repetitions (ASCII case ignored) removed.
std::vector<std::string> dedupe_keywords(const std::vector<std::string>& keywords);

// The keyword as an error text shows it: between double quotes, with
// backslash escapes for quotes, backslashes and non-printable characters.
std::string quoted_for_error(std::string_view text);

}  // namespace pevo_core::keywords
