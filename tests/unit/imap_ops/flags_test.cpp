/*
 * Checks how IMAP flag lists are read and written, and how FETCH replies are gathered by UID. The
 * flag tests turn a server's flag strings into booleans plus keywords, and turn flags back into
 * wire text filtered by what a folder permits. The fetch test parses raw replies with lines(),
 * hands them to collect_fetch_by_uid, and then looks into the map by UID and section name.
 */
#include "core/imap/fetch_map.h"
#include "core/imap/flags.h"

#include <gtest/gtest.h>

using namespace pevo_core;
using namespace pevo_core::imap;

TEST(ParseFlags, BooleansAndKeywords) {
    std::vector<std::string> f{"\\Seen", "$MDNSent", "Work", "work", "\\Deleted", "\\Recent"};
    auto m = parse_flags(&f);
    EXPECT_TRUE(m.seen);
    EXPECT_TRUE(m.mdn_sent);
    EXPECT_FALSE(m.flagged);
    // $MDNSent sets its boolean and still stays a keyword. "work" is dropped as a repeat of
    // "Work", since the comparison ignores case, and none of the backslash names gets in, \Deleted
    // and \Recent included.
    EXPECT_EQ(m.keywords, (std::vector<std::string>{"$MDNSent", "Work"}));

    std::vector<std::string> g{"Forwarded", "\\FLAGGED", "\\answered", "\\Draft", "$forwarded"};
    auto n = parse_flags(&g);
    EXPECT_TRUE(n.forwarded && n.flagged && n.answered && n.draft);
    // These two differ by the dollar sign, not just by case, so neither counts as a repeat of the
    // other.
    EXPECT_EQ(n.keywords, (std::vector<std::string>{"Forwarded", "$forwarded"}));

    // A null pointer stands for a reply without a flag list and gives the default flags.
    EXPECT_EQ(parse_flags(nullptr), MessageFlags{});
}

TEST(FlagNames, PermanentFlagsFilterKeywordFlags) {
    using F = MessageFlag;
    // Seen is given twice and written once in every text below.
    std::vector<F> flags{F::Seen, F::Seen, F::MdnSent, F::Forwarded, F::Deleted};
    // An empty permitted list means no restriction, not that nothing is permitted.
    EXPECT_EQ(flag_names_text({}, flags), "\\Seen $MDNSent $Forwarded \\Deleted");
    EXPECT_EQ(flag_names_text({"\\Seen", "\\Deleted"}, flags), "\\Seen \\Deleted");
    EXPECT_EQ(flag_names_text({"\\Seen", "\\*"}, flags), "\\Seen $MDNSent $Forwarded \\Deleted");
    // The permitted name matches in any case, but the output keeps the spelling $MDNSent. \Deleted
    // passes although the list lacks it: only keyword flags are filtered.
    EXPECT_EQ(flag_names_text({"\\Seen", "$mdnsent"}, flags), "\\Seen $MDNSent \\Deleted");
    EXPECT_EQ(flag_names_text({"\\Seen"}, {F::MdnSent}), "");
}

TEST(PermanentFlags, KeywordPermission) {
    EXPECT_TRUE(permanent_flags_allow({}, "Work"));
    EXPECT_TRUE(permanent_flags_allow({"\\Seen", "\\*"}, "Work"));
    EXPECT_FALSE(permanent_flags_allow({"\\Seen", "\\Deleted"}, "Work"));
    EXPECT_TRUE(permanent_flags_allow({"\\Seen", "work"}, "WORK"));
}

namespace {

// A reply that does not parse is reported and left out. The check is EXPECT_TRUE because a fatal
// assertion cannot leave a function that returns a value, so the if below must guard the access.
std::vector<ImapLine> lines(std::initializer_list<std::string_view> raw) {
    std::vector<ImapLine> out;
    for (auto r : raw) {
        auto p = parse_response(r);
        EXPECT_TRUE(p) << r;
        if (p) out.push_back(ImapLine::parsed(std::move(p->response)));
    }
    return out;
}

}  // namespace

TEST(CollectFetchByUid, MergesAndKeys) {
    FetchMap map;
    collect_fetch_by_uid(lines({
                             "* 3 FETCH (UID 30 FLAGS (\\Seen))\r\n",
                             "* 1 FETCH (FLAGS (\\Flagged))\r\n",
                             "* 5 EXISTS\r\n",
                             "* 2 FETCH (UID 7 FLAGS (\\Seen))\r\n",
                             "* 2 FETCH (UID 7 BODY[1]<0> {3}\r\nabc BODY[2] NIL)\r\n",
                             "* 2 FETCH (UID 7 BODY[HEADER.FIELDS (LIST-ID PRECEDENCE)] {4}\r\nX: y)\r\n",
                             "* 4 FETCH (UID 12 RFC822 NIL RFC822.SIZE 99 BODY[] {2}\r\nhi BODY[1.2.MIME] {1}\r\nm)\r\n",
                             "* 5 FETCH (UID 20 INTERNALDATE \"03-Jun-2025 08:00:00 +0000\")\r\n",
                         }),
                         map);
    std::vector<uint32_t> uids;
    for (auto& [u, _] : map) uids.push_back(u);
    // The keys are UIDs in ascending order, not the sequence numbers after the asterisk. The FETCH
    // without a UID and the EXISTS line leave no entry.
    EXPECT_EQ(uids, (std::vector<uint32_t>{7, 12, 20, 30}));
    auto& m7 = map[7];
    ASSERT_TRUE(m7.flags);
    // The two later replies for UID 7 carry no FLAGS and leave the earlier ones in place.
    EXPECT_EQ(*m7.flags, std::vector<std::string>{"\\Seen"});
    ASSERT_NE(m7.section("1"), nullptr);
    EXPECT_EQ(*m7.section("1"), "abc");
    ASSERT_NE(m7.section("2"), nullptr);
    // A NIL body is kept as an empty string, so the section is present rather than null.
    EXPECT_EQ(*m7.section("2"), "");
    ASSERT_NE(m7.section("header"), nullptr);
    // The HEADER.FIELDS reply is stored under plain HEADER, and the lookup ignores case.
    EXPECT_EQ(*m7.section("HEADER"), "X: y");
    auto& m12 = map[12];
    // RFC822 NIL and BODY[] leave one entry under the empty name, holding "hi"; with 1.2.MIME that
    // makes two.
    EXPECT_EQ(m12.sections.size(), 2u);
    EXPECT_EQ(*m12.section(""), "hi");
    EXPECT_EQ(*m12.section("1.2.MIME"), "m");
    EXPECT_EQ(m12.size, 99u);
    EXPECT_EQ(map[20].internal_date, "03-Jun-2025 08:00:00 +0000");
}
