#include "core/json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "core/unicode.h"

using namespace pevo_core;
using namespace std::string_literals;

// The UTF-8 check of the one-pass writer must draw the line where the rest of
// the program does, and the text it writes must be the JSON library's.
TEST(JsonText, Utf8StringsAsTheLibraryWritesThem) {
    const std::string cases[] = {
        "",
        "plain ascii @ / ~ \x7f",
        "\"quoted\" and \\ back",
        "nul \0 tab \t nl \n cr \r bs \b ff \f unit \x1f"s,
        "\xC2\x80 \xDF\xBF",                  // first and last two-byte values
        "\xE0\xA0\x80 \xED\x9F\xBF \xEF\xBF\xBF",  // three bytes up to the surrogates and the end
        "\xEE\x80\x80",                        // just past the surrogates
        "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",  // four bytes to U+10FFFF
        "Émile \"Ünal\" ليلى 🙂",
        "\xEF\xBF\xBD",
        // not well-formed
        "\x80",
        "a \xBF b",
        "\xC0\xAF",
        "\xC1\xBF",
        "\xE0\x9F\xBF",
        "\xED\xA0\x80",
        "\xED\xBF\xBF",
        "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xFE",
        "\xFF",
        "cut \xC3",
        "cut \xE2\x82",
        "cut \xF0\x9F\x99",
        "\xC3\x28",
        "\"quote\" then \xE2\x28\xA1",
    };
    for (const auto& s : cases) {
        SCOPED_TRACE(nlohmann::json(s).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
        std::string out = "[";
        bool written = append_json_utf8_string(out, s);
        EXPECT_EQ(written, unicode::is_valid_utf8(s));
        if (written) {
            EXPECT_EQ(out, "[" + nlohmann::json(s).dump(-1, ' ', false));
        } else {
            EXPECT_EQ(out, "[");
        }
    }
}
