#include "core/imap/search.h"

#include "core/unicode.h"

#include <chrono>

namespace pevo_core::imap::search {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string imap_date(const std::chrono::year_month_day& d) {
    return std::to_string(static_cast<unsigned>(d.day())) + "-" + kMonths[static_cast<unsigned>(d.month()) - 1] +
           "-" + std::to_string(static_cast<int>(d.year()));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

Result<std::chrono::year_month_day> search_date(std::string_view field, std::string_view value) {
    auto v = unicode::trim_white_space(value);
    auto bad = [&] { return fail(parse_error("search " + std::string(field) + ": expected a date as YYYY-MM-DD")); };
    if (v.size() != 10 || v[4] != '-' || v[7] != '-') return bad();
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!is_digit(v[i])) return bad();
    int y = std::stoi(std::string(v.substr(0, 4)));
    unsigned m = static_cast<unsigned>(std::stoi(std::string(v.substr(5, 2))));
    unsigned d = static_cast<unsigned>(std::stoi(std::string(v.substr(8, 2))));
    std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    if (y < 1900 || y > 9998 || !ymd.ok()) return bad();
    return ymd;
}

Result<std::optional<std::string>> search_text_field(std::string_view field, const std::optional<std::string>& value) {
    if (!value) return std::optional<std::string>{};
    auto t = unicode::trim_white_space(*value);
    if (t.empty()) return std::optional<std::string>{};
    if (unicode::char_count(t) > kMaxSearchTextChars)
        return fail(parse_error("search " + std::string(field) + ": at most " + std::to_string(kMaxSearchTextChars) +
                                " characters"));
    return std::optional<std::string>(std::string(t));
}

}  // namespace

Result<std::optional<SearchCriteria>> search_criteria(const SearchQuery& query) {
    SearchCriteria c;
    if (query.since && !unicode::trim_white_space(*query.since).empty()) {
        auto d = search_date("since", *query.since);
        if (!d) return fail(d.error());
        c.since = imap_date(*d);
    }
    if (query.before && !unicode::trim_white_space(*query.before).empty()) {
        auto d = search_date("before", *query.before);
        if (!d) return fail(d.error());
        std::chrono::year_month_day next{std::chrono::sys_days{*d} + std::chrono::days{1}};
        if (!next.ok() || static_cast<int>(next.year()) > 9999)
            return fail(parse_error("search before: date out of range"));
        c.before = imap_date(next);
    }
    struct Field {
        const char* name;
        const std::optional<std::string>& in;
        std::optional<std::string>& out;
    };
    Field fields[] = {{"text", query.text, c.text},
                      {"from", query.from, c.from},
                      {"to", query.to, c.to},
                      {"subject", query.subject, c.subject},
                      {"body", query.body, c.body}};
    for (auto& f : fields) {
        auto r = search_text_field(f.name, f.in);
        if (!r) return fail(r.error());
        f.out = std::move(*r);
    }
    c.unread = query.unread;
    c.flagged = query.flagged;
    c.has_attachments = query.has_attachments;
    if (!c.text && !c.from && !c.to && !c.subject && !c.body && !c.since && !c.before && !c.unread && !c.flagged &&
        !c.has_attachments)
        return std::optional<SearchCriteria>{};
    return std::optional<SearchCriteria>(std::move(c));
}

ImapCommand build_search_command(const SearchCriteria& c, bool return_all, bool charset_utf8) {
    ImapCommand cmd = command_new_named(return_all ? "UID SEARCH RETURN (ALL)" : "UID SEARCH");
    if (charset_utf8) push_raw_text(cmd, " CHARSET UTF-8");
    push_raw_text(cmd, " UNDELETED");
    auto arg = [&](std::string_view word, const std::string& q) {
        push_raw_text(cmd, word);
        push_string_arg(cmd, q);
    };
    if (c.text) {
        arg(" OR OR SUBJECT ", *c.text);
        arg(" FROM ", *c.text);
        arg(" TEXT ", *c.text);
    }
    if (c.from) arg(" FROM ", *c.from);
    if (c.to) {
        arg(" OR TO ", *c.to);
        arg(" CC ", *c.to);
    }
    if (c.subject) arg(" SUBJECT ", *c.subject);
    if (c.body) arg(" BODY ", *c.body);
    if (c.since) push_raw_text(cmd, " SINCE " + *c.since);
    if (c.before) push_raw_text(cmd, " BEFORE " + *c.before);
    if (c.unread) push_raw_text(cmd, " UNSEEN");
    if (c.flagged) push_raw_text(cmd, " FLAGGED");
    return cmd;
}

}  // namespace pevo_core::imap::search
