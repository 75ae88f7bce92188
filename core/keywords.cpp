/*
 * Reads and writes wake-up times held in keywords, and checks which user keywords may be stored.
 * Every search for snooze keywords goes through snooze_suffix, so what counts as one is decided in
 * a single place. Times are rounded only on writing; reading returns the number as it stands.
 * Validation reports its first reason as a parse error, with the keyword made printable by
 * quoted_for_error.
 */
#include "core/keywords.h"

#include <limits>

#include "core/ascii.h"
#include "core/unicode.h"

#include <cstdio>

namespace pevo_core::keywords {

// Leading zeros are accepted, so $SNZ_0045 and $snz_45 both mean 45. Different spellings can
// therefore stand for one time, which is why collect_snooze_keywords returns the original texts.
std::optional<int64_t> snooze_suffix(std::string_view keyword) {
    if (keyword.size() < kSnoozePrefix.size() || !ascii::iequals(keyword.substr(0, kSnoozePrefix.size()), kSnoozePrefix))
        return std::nullopt;
    auto rest = keyword.substr(kSnoozePrefix.size());
    if (rest.empty() || rest.size() > kMaxSnoozeDigits) return std::nullopt;
    int64_t v = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');  // 12 digits cannot overflow 64 bits
    }
    return v;
}

std::optional<int64_t> latest_snooze_time(const std::vector<std::string>& keywords) {
    std::optional<int64_t> best;
    for (const auto& k : keywords) {
        auto v = snooze_suffix(k);
        if (v && (!best || *v > *best)) best = v;
    }
    return best;
}

size_t next_snooze_keyword(const std::vector<std::string>& keywords, size_t from) {
    for (size_t i = from; i < keywords.size(); ++i)
        if (snooze_suffix(keywords[i])) return i;
    return keywords.size();
}

int64_t quarter_hour_ceiling(int64_t minutes) {
    int64_t up = 0;
    // On overflow the sum stays at the maximum and the result is 9223372036854775800, the largest
    // multiple of 15 that fits.
    if (__builtin_add_overflow(minutes, int64_t{14}, &up)) up = std::numeric_limits<int64_t>::max();
    // Floor division, so that negative values round up as well.
    int64_t q = up / 15;
    // Division truncates towards zero, so a negative remainder needs one step down. For -20, up is
    // -6 and q goes from 0 to -1, giving -15; for 31, up is 45 and stays 45.
    if (up % 15 != 0 && up < 0) --q;
    return q * 15;
}

// The rounded minutes must lie between 0 and 999999999990: snooze_suffix refuses a minus sign or a
// thirteenth digit, so such a keyword would not be found again.
std::string snooze_keyword(int64_t minutes) { return std::string(kSnoozePrefix) + std::to_string(quarter_hour_ceiling(minutes)); }

std::vector<std::string> collect_snooze_keywords(const std::vector<std::string>& keywords) {
    std::vector<std::string> out;
    for (size_t i = next_snooze_keyword(keywords, 0); i < keywords.size(); i = next_snooze_keyword(keywords, i + 1))
        out.push_back(keywords[i]);
    return out;
}

std::string quoted_for_error(std::string_view text) {
    std::string out = "\"";
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = unicode::next_scalar(text, pos);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    unicode::append_utf8(out, c);
                }
        }
    }
    out += '"';
    return out;
}

Result<void> validate_keyword(std::string_view keyword) {
    std::string_view reason;
    if (keyword.empty()) {
        reason = "it is empty";
    } else if (unicode::char_count(keyword) > kMaxKeywordChars) {
        reason = "it is longer than 64 characters";
    } else {
        size_t pos = 0;
        while (pos < keyword.size() && reason.empty()) {
            char32_t c = unicode::next_scalar(keyword, pos);
            if (c <= 0x20 || c >= 0x7F) {
                // An opening square bracket passes, since only the closing one is special in an
                // atom.
                reason = "it must be printable ASCII without spaces";
            } else if (c == '"' || c == '%' || c == '(' || c == ')' || c == '*' || c == '\\' || c == ']' ||
                       c == '{' || c == '}') {
                reason = "it contains a character an IMAP atom cannot have";
            }
        }
    }
    if (reason.empty()) return ok();
    return fail(parse_error("invalid keyword " + quoted_for_error(keyword) + ": " + std::string(reason)));
}

Result<void> check_keyword(const std::vector<std::string>& keywords) {
    for (const auto& k : keywords) {
        auto r = validate_keyword(k);
        if (!r) return r;
    }
    return ok();
}

std::vector<std::string> dedupe_keywords(const std::vector<std::string>& keywords) {
    std::vector<std::string> out;
    for (const auto& k : keywords) {
        bool seen = false;
        // Compares with the kept keywords only, so the first spelling stays: Work, work, Home
        // gives Work, Home.
        for (const auto& o : out)
            if (ascii::iequals(o, k)) seen = true;
        if (!seen) out.push_back(k);
    }
    return out;
}

}  // namespace pevo_core::keywords
