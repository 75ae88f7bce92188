#include "app/store/pretty_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using nlohmann::json;
using namespace ovelta_lib;

namespace {

// An array long enough to be written in blocks by several threads, of items
// of every kind, some of them nested, one item past a whole number of blocks.
json long_people(size_t count) {
    json people = json::array();
    for (size_t i = 0; i < count; ++i) {
        if (i % 5 == 4) {
            people.push_back(static_cast<double>(i) / 8);
        } else {
            people.push_back(json{{"id", "p" + std::to_string(i)},
                                  {"name", i % 2 ? "Émile \"Ünal\"" : "ليلى"},
                                  {"emails", json::array({"person" + std::to_string(i) + "@example.org"})},
                                  {"x", {{"y", i % 3 ? json(nullptr) : json::array()}}}});
        }
    }
    return people;
}

// Two texts compared by their first difference: the framework's own line
// diff of two texts of many thousand lines takes more memory than a machine has.
::testing::AssertionResult same_text(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t at = std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin()).first -
                got.begin();
    size_t from = at < 40 ? 0 : at - 40;
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first apart at "
                                         << at << ": got \"" << got.substr(from, 80) << "\", want \""
                                         << want.substr(from, 80) << "\"";
}

}  // namespace

// The layout is the library's two-space one, and the compact length counted
// beside it is that of the library's compact text, for every kind of value
// and at any depth; a text that is not UTF-8 keeps its bytes in the layout
// and leaves the length to the library.
TEST(PrettyJson, CompactSizeCountedWhileWriting) {
    const json values[] = {
        json::object(),
        json::array(),
        json{{"people", json::array()}, {"groups", json::array()}},
        json::parse(R"({"b": [1, -2, 3.5, 1e300, -0.0, true, false, null], "a": {"x": {}, "y": [[], [{}]]}})"),
        json{{"name", "Émile \"Ünal\" \\ ليلى 🙂"}, {"ctl", std::string("\t\n\x01\0", 4)}, {"k\"ey\n", "v"}},
        json{{"people", json::array({json{{"id", "p1"}, {"emails", json::array({"a@x.test"})}, {"version", 2}}})}},
        json::parse(R"([[[[[["deep"]]]]], "a", 18446744073709551615, -9223372036854775808])"),
        json("just a text"),
        json(42),
        json{{"groups", json::array()}, {"people", long_people(9 * 1024 + 1)}, {"version", 1}},
    };
    for (const auto& v : values) {
        for (int level : {0, 3}) {
            SCOPED_TRACE(v.dump().substr(0, 200) + " at level " + std::to_string(level));
            std::string plain = "prefix", counted = "prefix";
            pretty_json::write_value(plain, v, level);
            auto size = pretty_json::write_value_compact_size(counted, v, level);
            EXPECT_TRUE(same_text(counted, plain));
            ASSERT_TRUE(size.has_value());
            EXPECT_EQ(*size, v.dump().size());
            if (level == 0) {
                EXPECT_TRUE(same_text(plain, "prefix" + v.dump(2)));
            }
            // In pieces: after every member (1 byte) or now and then (40
            // bytes), the pieces and the rest are the whole text, and each
            // count so far is the compact length of what was handed on.
            for (size_t piece : {size_t{1}, size_t{40}}) {
                SCOPED_TRACE("pieces of " + std::to_string(piece));
                std::string rest = "prefix", joined;
                size_t last = 0;
                auto in_pieces = pretty_json::write_value_compact_size(
                    rest, v, level, piece, [&](std::string_view text, size_t so_far) {
                        joined += text;
                        EXPECT_GE(so_far, last);
                        last = so_far;
                    });
                EXPECT_TRUE(same_text(joined + rest, plain));
                ASSERT_TRUE(in_pieces.has_value());
                EXPECT_EQ(*in_pieces, v.dump().size());
                EXPECT_LE(last, *in_pieces);
            }
        }
    }

    json broken = {{"people", json::array({"ok", "bad \xFF byte"})}, {"groups", json::array()}};
    std::string text;
    EXPECT_EQ(pretty_json::write_value_compact_size(text, broken, 0), std::nullopt);
    EXPECT_NE(text.find("\"bad \xFF byte\""), std::string::npos) << "the file keeps the bytes as they were";
    std::string rest;
    EXPECT_EQ(pretty_json::write_value_compact_size(rest, broken, 0, 1, [](std::string_view, size_t) {}), std::nullopt);

    // The same in a long array, the bad text in a block far from the first.
    json long_broken = {{"people", long_people(6 * 1024)}};
    long_broken["people"][5000]["name"] = "bad \xFF byte";
    std::string long_text;
    EXPECT_EQ(pretty_json::write_value_compact_size(long_text, long_broken, 0), std::nullopt);
    EXPECT_NE(long_text.find("\"bad \xFF byte\""), std::string::npos);
    std::string long_rest;
    EXPECT_EQ(pretty_json::write_value_compact_size(long_rest, long_broken, 0, 64, [](std::string_view, size_t) {}),
              std::nullopt);
}

// The count so far is exact at every piece: the compact text of the members
// already written, which is what lets a writer stop at a limit.
TEST(PrettyJson, CountSoFarIsTheCompactTextOfWhatWasHandedOn) {
    const json books[] = {
        json::parse(R"({"groups": [], "people": [{"id": "p1", "name": "Émile \"É\"", "tags": [1, 2.5]},
                        {"id": "p2", "emails": [], "x": {"y": null}}], "version": 1})"),
        json{{"groups", json::array()}, {"people", long_people(10 * 1024)}, {"version", 1}},
    };
    for (const auto& book : books) {
        for (size_t piece : {size_t{1}, size_t{64}}) {
            SCOPED_TRACE(std::to_string(book["people"].size()) + " people, pieces of " + std::to_string(piece));
            std::string rest, joined;
            std::vector<std::pair<size_t, size_t>> seen;  // (pretty bytes handed on, compact so far)
            auto total = pretty_json::write_value_compact_size(rest, book, 0, piece, [&](std::string_view text, size_t so_far) {
                joined += text;
                seen.emplace_back(joined.size(), so_far);
            });
            ASSERT_TRUE(total.has_value());
            ASSERT_FALSE(seen.empty());
            // Compacting the pretty text: drop the line breaks, the indentation
            // and the space after each colon; compact[i] is the compact length
            // of its first i bytes.
            std::vector<size_t> compact(joined.size() + 1, 0);
            bool in_string = false, escaped = false;
            for (size_t i = 0; i < joined.size(); ++i) {
                char c = joined[i];
                bool kept = true;
                if (in_string) {
                    if (escaped) escaped = false;
                    else if (c == '\\') escaped = true;
                    else if (c == '"') in_string = false;
                } else if (c == '"') {
                    in_string = true;
                } else {
                    kept = c != '\n' && c != ' ';
                }
                compact[i + 1] = compact[i] + (kept ? 1 : 0);
            }
            for (auto [pretty, so_far] : seen) EXPECT_EQ(so_far, compact[pretty]) << "after " << pretty << " bytes";
        }
    }
}
