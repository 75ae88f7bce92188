#include "core/imap/uidset.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace pevo_core::imap;

namespace {

std::vector<ImapLine> raw_lines(std::initializer_list<const char*> lines) {
    std::vector<ImapLine> out;
    for (auto l : lines) out.push_back(ImapLine::raw_bytes(l));
    return out;
}

}  // namespace

TEST(UidSetText, CompactsSortsAndDropsZero) {
    EXPECT_EQ(uid_set_text({3, 1, 2, 2, 5, 0}), (std::vector<std::string>{"1:3,5"}));
    EXPECT_TRUE(uid_set_text({}).empty());
    EXPECT_TRUE(uid_set_text({0, 0}).empty());
    EXPECT_EQ(uid_set_text({4294967295u}), (std::vector<std::string>{"4294967295"}));
    EXPECT_EQ(uid_set_text({4294967294u, 4294967295u}), (std::vector<std::string>{"4294967294:4294967295"}));
}

TEST(UidSetText, PacksTextsUpTo900Bytes) {
    // 99 single 8-digit UIDs and their commas: a current text of 890 bytes.
    std::vector<uint32_t> base;
    for (uint32_t i = 0; i < 99; ++i) base.push_back(10000000u + 2 * i);
    ASSERT_EQ(uid_set_text(base).at(0).size(), 890u);

    auto with9 = base;
    with9.push_back(100000000u);  // a 9-byte item still fits after a comma: 900 bytes
    auto r9 = uid_set_text(with9);
    ASSERT_EQ(r9.size(), 1u);
    EXPECT_EQ(r9[0].size(), 900u);

    auto with10 = base;
    with10.push_back(1000000000u);  // a 10-byte item starts a new text
    auto r10 = uid_set_text(with10);
    ASSERT_EQ(r10.size(), 2u);
    EXPECT_EQ(r10[0].size(), 890u);
    EXPECT_EQ(r10[1], "1000000000");

    std::vector<uint32_t> many;
    for (uint32_t i = 1; i < 200000; i += 2) many.push_back(i);
    size_t total = 0;
    for (const auto& t : uid_set_text(many)) {
        EXPECT_LE(t.size(), 900u);
        total += std::count(t.begin(), t.end(), ',') + 1;
    }
    EXPECT_EQ(total, many.size()) << "no item lost or split";
}

TEST(ParseSearchUids, ParsedAndRawLines) {
    std::vector<ImapLine> lines;
    ImapResponse s;
    s.kind = ImapResponse::Kind::Search;
    s.numbers = {9, 2};
    lines.push_back(ImapLine::parsed(s));
    ImapResponse empty;
    empty.kind = ImapResponse::Kind::Search;
    lines.push_back(ImapLine::parsed(empty));
    for (auto& l : raw_lines({"* SEARCH 4 5 (MODSEQ 917162500)\r\n", "* SEARCH 1 x 99999999999 +7\r\n",
                              "* SEARCHED 3\r\n", "* search 8\r\n", "* esearch ALL 1\r\n"}))
        lines.push_back(l);
    EXPECT_EQ(parse_search_uids(lines), (std::vector<uint32_t>{9, 2, 4, 5, 1, 7, 3}));
}

TEST(ParseSearchUids, EsearchSets) {
    EXPECT_EQ(parse_search_uids(raw_lines({"* ESEARCH (TAG \"P3\") UID ALL 3,5:7,10:8\r\n"})),
              (std::vector<uint32_t>{3, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(parse_search_uids(raw_lines({"* ESEARCH (TAG \"P3\") UID COUNT 0\r\n"})).empty());
    EXPECT_TRUE(parse_search_uids(raw_lines({"* ESEARCH (TAG \"P3\" UID ALL 1:3\r\n"})).empty());
    EXPECT_TRUE(parse_search_uids(raw_lines({"* ESEARCH UID ALL 1:20000000\r\n"})).empty());
    EXPECT_EQ(parse_search_uids(raw_lines({"* ESEARCH UID ALL 1:10000001\r\n"})).size(), 10'000'001u);
    EXPECT_EQ(parse_search_uids(raw_lines({"* ESEARCH UID ALL 1,x:2,3 MIN 1 all 9\r\n"})),
              (std::vector<uint32_t>{1, 3, 9}));
}

TEST(ParseSearchUids, ManyWideRangesAreBoundedPerAnswer) {
    std::string line = "* ESEARCH UID ALL 1:10000000";
    for (int i = 0; i < 50; ++i) line += ",1:10000000";
    line += "\r\n";
    auto uids = parse_search_uids(raw_lines({line.c_str(), line.c_str()}));
    EXPECT_EQ(uids.size(), 10'000'000u) << "one range fits, the rest are skipped";
}

// The page taken from the ranges is the page of the whole list: every UID,
// those at or above beforeUid dropped, newest first, each once, cut.
TEST(NewestUids, SameAsTheFullExpansion) {
    struct Case {
        const char* name;
        std::vector<UidRange> ranges;
        std::optional<uint32_t> before;
        size_t limit;
    };
    const std::vector<Case> cases = {
        {"one range, newest page", {{1, 1000}}, std::nullopt, 50},
        {"one range, beforeUid inside it", {{1, 1000}}, 700, 50},
        {"beforeUid at the range's first", {{10, 20}}, 10, 50},
        {"beforeUid above everything", {{10, 20}}, 5000, 50},
        {"beforeUid 1", {{1, 20}}, 1, 50},
        {"last partial page", {{1, 30}}, 21, 50},
        {"limit larger than the folder", {{1, 3}, {7, 7}}, std::nullopt, 200},
        {"many ranges with holes", {{1, 4}, {9, 9}, {12, 30}, {40, 41}, {100, 160}}, std::nullopt, 50},
        {"the page crosses holes", {{1, 4}, {9, 9}, {12, 30}, {40, 41}, {100, 160}}, 120, 50},
        {"beforeUid in a hole", {{1, 4}, {9, 9}, {12, 30}}, 7, 50},
        {"single UIDs of a SEARCH answer", {{5, 5}, {3, 3}, {9, 9}, {1, 1}}, std::nullopt, 2},
        {"unordered and overlapping", {{50, 80}, {1, 10}, {70, 90}, {5, 20}, {90, 90}}, std::nullopt, 50},
        {"a range inside another", {{1, 100}, {40, 60}}, 55, 10},
        {"touching ranges", {{1, 10}, {11, 20}, {21, 21}}, std::nullopt, 15},
        {"the top of the UID space", {{4294967290u, 4294967295u}, {1, 2}}, std::nullopt, 50},
        {"limit one", {{1, 1000000}}, std::nullopt, 1},
        {"limit zero", {{1, 10}}, std::nullopt, 0},
        {"nothing", {}, std::nullopt, 50},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> all;
        for (const auto& r : c.ranges)
            for (uint64_t u = r.first; u <= r.last; ++u) all.push_back(static_cast<uint32_t>(u));
        if (c.before) std::erase_if(all, [&](uint32_t u) { return u >= *c.before; });
        std::sort(all.begin(), all.end(), std::greater<>());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        if (all.size() > c.limit) all.resize(c.limit);
        EXPECT_EQ(newest_uids(c.ranges, c.before, c.limit), all) << c.name;
    }
}

TEST(ParseSearchRanges, KeepsTheSetsAsAnswered) {
    EXPECT_EQ(parse_search_ranges(raw_lines({"* ESEARCH (TAG \"P3\") UID ALL 3,5:7,10:8\r\n", "* SEARCH 4 2\r\n"})),
              (std::vector<UidRange>{{3, 3}, {5, 7}, {8, 10}, {4, 4}, {2, 2}}));
    EXPECT_EQ(parse_search_ranges(raw_lines({"* ESEARCH UID ALL 1:10000001\r\n"})),
              (std::vector<UidRange>{{1, 10'000'001}}))
        << "a folder of ten million messages is one range, not ten million UIDs";
}

TEST(CopyUid, PairsOnlyWhenBothSetsMatch) {
    ResponseCode code;
    code.kind = CodeKind::CopyUid;
    code.set = {{4, 6, true}};
    code.dest = {{104, 106, true}};
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    copyuid_pairs(pairs, code);
    EXPECT_EQ(pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 104}, {5, 105}, {6, 106}}));

    code.dest = {{104, 105, true}};
    pairs.clear();
    copyuid_pairs(pairs, code);
    EXPECT_TRUE(pairs.empty());

    code.kind = CodeKind::AppendUid;
    copyuid_pairs(pairs, code);
    EXPECT_TRUE(pairs.empty());

    code.kind = CodeKind::CopyUid;
    code.set = {{1, 200000, true}};
    code.dest = {{300001, 400000, true}, {500000, 600000, true}};
    copyuid_pairs(pairs, code);
    ASSERT_EQ(pairs.size(), 100'000u);
    EXPECT_EQ(pairs.back(), (std::pair<uint32_t, uint32_t>{100000, 400000}));
    EXPECT_EQ(expand_uid_set({{4294967290u, 4294967295u, true}}).size(), 6u) << "no wrap at the top";
}
