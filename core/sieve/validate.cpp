/*
 * Walks a rules document in a fixed order, the automatic reply first, then the number of rules,
 * then the rules from first to last, and stops at the first problem. The two check functions
 * return a sentence, or nothing when their part passes, and validate_rules turns that sentence
 * into the error. The helpers keep no state and work on string views. Length limits and control
 * characters are judged by decoded scalars, not by bytes.
 */
#include "core/sieve/validate.h"

#include "core/unicode.h"

#include <string>
#include <string_view>

namespace pevo_core::sieve {

namespace {

// Covers C0, DEL and C1, so U+0085 counts although UTF-8 writes it in two bytes.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// True when the text holds a control character; tab, LF and CR pass when
// `line_breaks_allowed`.
bool has_control(std::string_view s, bool line_breaks_allowed) {
    size_t pos = 0;
    while (pos < s.size()) {
        // next_scalar moves pos forward itself; the loop has no other step and ends only through
        // it.
        char32_t c = unicode::next_scalar(s, pos);
        if (line_breaks_allowed && (c == '\t' || c == '\n' || c == '\r')) continue;
        if (is_control(c)) return true;
    }
    return false;
}

// Text made only of white space counts as empty, while the length limits still count that white
// space.
bool is_empty(std::string_view s) { return unicode::trim_white_space(s).empty(); }

bool longer_than(std::string_view s, size_t limit) {
    // Counting stops past the limit: a text of any length costs at most that much.
    size_t n = 0, pos = 0;
    while (pos < s.size()) {
        unicode::next_scalar(s, pos);
        // A text of exactly the limit passes: with limit 3, the fourth scalar makes n 4 and gives
        // true.
        if (++n > limit) return true;
    }
    return false;
}

// An empty view passes, so callers must fix the length first.
bool digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Expects text that digits has accepted and has no overflow guard. Callers pass two or four
// digits, so the result is at most 9999; "2024" builds up as 2, 20, 202, 2024.
int number(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// The field order matters: the defaulted comparison goes by year, then month, then day, which puts
// 2024-12-31 before 2025-01-01.
struct Day {
    int year, month, day;
    auto operator<=>(const Day&) const = default;
};

// YYYY-MM-DD naming a day of the proleptic Gregorian calendar.
std::optional<Day> read_date(std::string_view s) {
    // The length is tested first, which keeps the indexes and the substr calls below in range.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    auto y = s.substr(0, 4), m = s.substr(5, 2), d = s.substr(8, 2);
    if (!digits(y) || !digits(m) || !digits(d)) return std::nullopt;
    Day day{number(y), number(m), number(d)};
    // Must come before the table lookup, where month 0 would read index -1.
    if (day.month < 1 || day.month > 12 || day.day < 1) return std::nullopt;
    static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year and 1900 is not; 2023-02-29 fails because the length stays 28.
    bool leap = (day.year % 4 == 0 && day.year % 100 != 0) || day.year % 400 == 0;
    int length = kLengths[day.month - 1] + (day.month == 2 && leap ? 1 : 0);
    if (day.day > length) return std::nullopt;
    return day;
}

// +hhmm or -hhmm.
bool valid_zone(std::string_view s) {
    if (s.size() != 5 || (s[0] != '+' && s[0] != '-')) return false;
    auto h = s.substr(1, 2), m = s.substr(3, 2);
    // Clock ranges, not a list of real zones: +2359 passes, +2400 and +0160 do not.
    return digits(h) && digits(m) && number(h) <= 23 && number(m) <= 59;
}

// A test of shape, not of full address syntax: one @ with text on both sides, and none of the
// characters that separate, quote or bracket addresses.
bool valid_forward_address(std::string_view to) {
    if (to.empty() || longer_than(to, kMaxForwardChars)) return false;
    size_t pos = 0, ats = 0;
    while (pos < to.size()) {
        char32_t c = unicode::next_scalar(to, pos);
        if (unicode::is_white_space(c) || is_control(c)) return false;
        switch (c) {
            case '"': case ',': case ';': case '<': case '>': case '\\': return false;
            case '@': ++ats; break;
            default: break;
        }
    }
    if (ats != 1) return false;
    // One @ has been counted, so find cannot return npos here.
    size_t at = to.find('@');
    return at > 0 && at + 1 < to.size();
}

std::optional<std::string> check_auto_reply(const AutoReply& r) {
    // A reply that is switched off passes whatever its texts and dates hold.
    if (!r.enabled) return std::nullopt;
    if (is_empty(r.message)) return "the automatic reply message is empty";
    if (longer_than(r.message, kMaxReplyMessageChars))
        return "the automatic reply message is longer than " + std::to_string(kMaxReplyMessageChars) + " characters";
    if (has_control(r.message, true)) return "the automatic reply message contains control characters";
    if (longer_than(r.subject, kMaxReplySubjectChars))
        return "the automatic reply subject is longer than " + std::to_string(kMaxReplySubjectChars) + " characters";
    // Unlike the message, the subject may be empty but may not hold a tab or a line break.
    if (has_control(r.subject, false)) return "the automatic reply subject must be a single line";
    if (r.days < kMinReplyDays || r.days > kMaxReplyDays)
        return "the automatic reply interval must be between 1 and 30 days";
    std::optional<Day> start, end;
    // Parses and tests in one condition; start stays empty when the document gives no date, and
    // the order check below needs both.
    if (r.start && !(start = read_date(*r.start)))
        return "invalid start date " + quoted_form(*r.start) + "; expected YYYY-MM-DD";
    if (r.end && !(end = read_date(*r.end))) return "invalid end date " + quoted_form(*r.end) + "; expected YYYY-MM-DD";
    // Equal dates pass, so a reply may cover a single day.
    if (start && end && *end < *start) return "the automatic reply ends before it starts";
    if (r.zone && !valid_zone(*r.zone))
        return "invalid time zone " + quoted_form(*r.zone) + "; expected +hhmm or -hhmm";
    return std::nullopt;
}

std::optional<std::string> check_rule(const MailRule& rule) {
    if (rule.conditions.size() > kMaxConditions)
        return "too many conditions (at most " + std::to_string(kMaxConditions) + ")";
    // A rule without conditions passes; one without actions does not.
    if (rule.actions.empty()) return "the rule has no action";
    if (rule.actions.size() > kMaxActions) return "too many actions (at most " + std::to_string(kMaxActions) + ")";
    for (const auto& c : rule.conditions) {
        if (is_empty(c.value)) return "a condition has an empty value";
        if (longer_than(c.value, kMaxConditionValueChars))
            return "a condition value is longer than " + std::to_string(kMaxConditionValueChars) + " characters";
        if (has_control(c.value, false)) return "a condition value must be a single line";
    }
    for (const auto& a : rule.actions) {
        // Move and copy share the folder checks; for other actions the pointer stays null and the
        // block is skipped.
        const std::string* folder = nullptr;
        if (auto* m = std::get_if<MoveTo>(&a)) folder = &m->folder;
        if (auto* c = std::get_if<CopyTo>(&a)) folder = &c->folder;
        if (folder) {
            if (is_empty(*folder)) return "a folder name is empty";
            if (longer_than(*folder, kMaxFolderChars) || has_control(*folder, false))
                return "invalid folder name " + quoted_form(*folder);
        }
        if (auto* f = std::get_if<Forward>(&a); f && !valid_forward_address(f->to))
            return "invalid forward address " + quoted_form(f->to);
    }
    return std::nullopt;
}

}  // namespace

Result<void> validate_rules(const MailRules& rules) {
    if (auto problem = check_auto_reply(rules.auto_reply)) return parse_error(std::move(*problem));
    // Tested before the loop, so an oversized list is refused without looking at its rules.
    if (rules.rules.size() > kMaxRules) return parse_error("too many rules (at most " + std::to_string(kMaxRules) + ")");
    // Disabled rules are checked too and counted in the numbers, so the number
    // is the rule's place in the list the user sees.
    for (size_t i = 0; i < rules.rules.size(); ++i)
        if (auto problem = check_rule(rules.rules[i]))
            return parse_error("rule " + std::to_string(i + 1) + ": " + *problem);
    return ok();
}

}  // namespace pevo_core::sieve
