#include "app/store/pretty_json.h"

#include <gtest/gtest.h>

#include <string>

using nlohmann::json;
using namespace ovelta_lib;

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
    };
    for (const auto& v : values) {
        for (int level : {0, 3}) {
            SCOPED_TRACE(v.dump() + " at level " + std::to_string(level));
            std::string plain = "prefix", counted = "prefix";
            pretty_json::write_value(plain, v, level);
            auto size = pretty_json::write_value_compact_size(counted, v, level);
            EXPECT_EQ(counted, plain);
            ASSERT_TRUE(size.has_value());
            EXPECT_EQ(*size, v.dump().size());
            if (level == 0) {
                EXPECT_EQ(plain, "prefix" + v.dump(2));
            }
        }
    }

    json broken = {{"people", json::array({"ok", "bad \xFF byte"})}, {"groups", json::array()}};
    std::string text;
    EXPECT_EQ(pretty_json::write_value_compact_size(text, broken, 0), std::nullopt);
    EXPECT_NE(text.find("\"bad \xFF byte\""), std::string::npos) << "the file keeps the bytes as they were";
}
