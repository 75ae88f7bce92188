// Whether a rules document may be saved: the program's fixed limits, single
// lines where the script needs one line, usable folder names, forward
// addresses and reply periods. The script generator relies on it and checks
// nothing itself.
#pragma once

#include "core/error.h"
#include "core/sieve/rules.h"

#include <cstddef>
#include <cstdint>

namespace pevo_core::sieve {

inline constexpr size_t kMaxRules = 200;
inline constexpr size_t kMaxConditions = 20;
inline constexpr size_t kMaxActions = 10;
// Lengths in characters (code points) of the text as given, untrimmed.
inline constexpr size_t kMaxConditionValueChars = 1000;
inline constexpr size_t kMaxFolderChars = 500;
inline constexpr size_t kMaxForwardChars = 320;
inline constexpr size_t kMaxReplyMessageChars = 20000;
inline constexpr size_t kMaxReplySubjectChars = 500;
inline constexpr std::uint32_t kMinReplyDays = 1;
inline constexpr std::uint32_t kMaxReplyDays = 30;

// Nothing when the document may be saved; otherwise a parse error whose text
// is the first problem found, as one sentence for the user.
Result<void> validate_rules(const MailRules& rules);

}  // namespace pevo_core::sieve
