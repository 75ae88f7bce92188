#include "core/imap/search.h"

#include <gtest/gtest.h>

using namespace pevo_core;
using namespace pevo_core::imap;
using namespace pevo_core::imap::search;

namespace {

// The command as written on a connection with LITERAL+, without tag.
std::string wire(const ImapCommand& cmd) {
    auto chunks = command_wire("T", cmd, true);
    std::string s;
    for (auto& c : chunks) s += c.bytes;
    return s.substr(2, s.size() - 4);
}

SearchCriteria checked(const SearchQuery& q) {
    auto r = search_criteria(q);
    EXPECT_TRUE(r);
    EXPECT_TRUE(r->has_value());
    return **r;
}

}  // namespace

TEST(SearchCriteria, NothingSetGivesNoSearch) {
    SearchQuery q;
    q.text = "  ";
    q.from = "\t";
    q.to = "";
    q.subject = " ";
    q.body = "\xe2\x80\x83";  // EM SPACE
    q.since = " ";
    q.before = "";
    auto r = search_criteria(q);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
}

TEST(SearchCriteria, Dates) {
    struct Case {
        std::string since, before, since_out, before_out;
    } cases[] = {
        {"2024-01-05", "2024-01-31", "5-Jan-2024", "1-Feb-2024"},
        {" 2024-02-29 ", "2023-12-31", "29-Feb-2024", "1-Jan-2024"},
        {"1900-01-01", "9998-12-31", "1-Jan-1900", "1-Jan-9999"},
    };
    for (const auto& c : cases) {
        SearchQuery q;
        q.since = c.since;
        q.before = c.before;
        auto s = checked(q);
        EXPECT_EQ(s.since, c.since_out);
        EXPECT_EQ(s.before, c.before_out);
    }
    for (std::string bad : {"2024-1-5", "2024/01/05", "2023-02-29", "1899-12-31", "9999-01-01", "2024-13-01",
                            "2024-00-10", "24-01-05", "2024-01-05x"}) {
        SearchQuery q;
        q.since = bad;
        auto r = search_criteria(q);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind(), ErrorKind::Parse);
        EXPECT_EQ(r.error().text(), "search since: expected a date as YYYY-MM-DD");
        SearchQuery b;
        b.before = bad;
        EXPECT_EQ(search_criteria(b).error().text(), "search before: expected a date as YYYY-MM-DD");
    }
}

TEST(SearchCriteria, TextLengthsInCharacters) {
    SearchQuery q;
    q.text = std::string(256, 'a');
    EXPECT_TRUE(search_criteria(q));
    std::string arabic;
    for (int i = 0; i < 256; ++i) arabic += "\xd8\xb9";
    q.text = arabic;
    EXPECT_TRUE(search_criteria(q));
    for (const char* field : {"text", "from", "to", "subject", "body"}) {
        SearchQuery l;
        std::string v(257, 'a');
        if (std::string(field) == "text") l.text = v;
        if (std::string(field) == "from") l.from = v;
        if (std::string(field) == "to") l.to = v;
        if (std::string(field) == "subject") l.subject = v;
        if (std::string(field) == "body") l.body = v;
        auto r = search_criteria(l);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "search " + std::string(field) + ": at most 256 characters");
    }
}

TEST(SearchCriteria, FirstFailingFieldDecides) {
    SearchQuery q;
    q.text = std::string(300, 'a');
    q.since = "2024-02-30";
    EXPECT_EQ(search_criteria(q).error().text(), "search since: expected a date as YYYY-MM-DD");
    q.since.reset();
    q.subject = std::string(300, 'b');
    EXPECT_EQ(search_criteria(q).error().text(), "search text: at most 256 characters");
}

TEST(BuildSearchCommand, Texts) {
    SearchQuery q;
    q.unread = true;
    auto only_unread = checked(q);
    EXPECT_EQ(wire(build_search_command(only_unread, false, false)), "UID SEARCH UNDELETED UNSEEN");
    EXPECT_EQ(wire(build_search_command(only_unread, true, true)),
              "UID SEARCH RETURN (ALL) CHARSET UTF-8 UNDELETED UNSEEN");
    EXPECT_EQ(build_search_command(only_unread, true, false).name, "UID SEARCH");

    SearchQuery all;
    all.text = " hello ";
    all.from = "a\"b";
    all.to = "bob";
    all.subject = "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7";
    all.body = "x\\y";
    all.since = "2024-01-05";
    all.before = "2024-01-31";
    all.flagged = true;
    all.unread = true;
    all.has_attachments = true;
    EXPECT_EQ(wire(build_search_command(checked(all), false, true)),
              "UID SEARCH CHARSET UTF-8 UNDELETED OR OR SUBJECT \"hello\" FROM \"hello\" TEXT \"hello\""
              " FROM \"a\\\"b\" OR TO \"bob\" CC \"bob\" SUBJECT {10+}\r\n\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7"
              " BODY \"x\\\\y\" SINCE 5-Jan-2024 BEFORE 1-Feb-2024 UNSEEN FLAGGED");

    SearchQuery att;
    att.has_attachments = true;
    EXPECT_EQ(wire(build_search_command(checked(att), false, false)), "UID SEARCH UNDELETED");
}
