// The interface's structured search: checked and normalised before any
// account work (bad input fails fast), then written as UID SEARCH criteria
// (RFC 3501 section 6.4.4).
#pragma once

#include "core/error.h"
#include "core/imap/command.h"

#include <optional>
#include <string>
#include <string_view>

namespace pevo_core::imap::search {

inline constexpr size_t kMaxSearchTextChars = 256;

// As the interface sends it; dates are "YYYY-MM-DD".
struct SearchQuery {
    std::optional<std::string> text;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> subject;
    std::optional<std::string> body;
    std::optional<std::string> since;
    std::optional<std::string> before;
    bool unread = false;
    bool flagged = false;
    bool has_attachments = false;
};

// The checked form: texts trimmed and never empty, dates in the IMAP form
// "5-Jan-2024", `before` already the day after the one the user gave.
struct SearchCriteria {
    std::optional<std::string> text;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> subject;
    std::optional<std::string> body;
    std::optional<std::string> since;
    std::optional<std::string> before;
    bool unread = false;
    bool flagged = false;
    bool has_attachments = false;

    bool operator==(const SearchCriteria&) const = default;
};

// Nothing when the query sets no criterion at all; a parse error for the
// first bad field (since, before, text, from, to, subject, body).
Result<std::optional<SearchCriteria>> search_criteria(const SearchQuery& query);

// "UID SEARCH [RETURN (ALL)] [CHARSET UTF-8] UNDELETED ..." for one folder.
// has_attachments adds nothing: the caller filters by structure afterwards.
ImapCommand build_search_command(const SearchCriteria& criteria, bool return_all, bool charset_utf8);

}  // namespace pevo_core::imap::search
