/*
 * Checks how account lists are read from and written to JSON text, with one sample record as both
 * input and expected output. Tests derive variants of the sample by replacing text, parse them,
 * and either expect refusal or serialize the result and compare it with the sample again. Others
 * build records in code and check the text before reading it back. The comparison is byte for
 * byte, so a change to the sample's spacing or member order changes what the writer must produce.
 */
#include <gtest/gtest.h>

#include "app/store/store.h"

using namespace ovelta_lib::store;

namespace {

// Doubles as the writer's expected output, so it has the two-space indentation, the fixed member
// order and no newline after the last bracket. Members such as templates are absent because the
// writer leaves them out when they hold no value.
const char* kOneRecord = R"([
  {
    "id": "a1",
    "email": "user@example.com",
    "displayName": "User",
    "providerId": "p",
    "providerName": "Provider",
    "imap": {
      "host": "imap.example.com",
      "port": 993,
      "security": "tls"
    },
    "smtp": {
      "host": "smtp.example.com",
      "port": 587,
      "security": "starttls"
    },
    "color": "#0F6CBD",
    "signature": ""
  }
])";

// Changes only the first match, so "993" hits the imap port and "User" the display name, the email
// being in lower case. A pattern that is not found fails the test instead of letting the unchanged
// sample pass for a variant.
std::string replace(std::string s, std::string_view what, std::string_view by) {
    auto at = s.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) s.replace(at, what.size(), by);
    return s;
}

std::string with(std::string_view what, std::string_view by) { return replace(kOneRecord, what, by); }

}  // namespace

TEST(AccountsFile, RoundTripsByteForByte) {
    auto list = parse_account_list(kOneRecord);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].imap, (Endpoint{"imap.example.com", 993, Security::Tls}));
    EXPECT_EQ((*list)[0].smtp.security, Security::Starttls);
    EXPECT_EQ(serialize_account_list(*list), kOneRecord);
}

TEST(AccountsFile, EmptyListIsTwoBrackets) {
    EXPECT_EQ(serialize_account_list({}), "[]");
    auto list = parse_account_list(" [] \r\n\t");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

TEST(AccountsFile, RefusesTheWholeFile) {
    struct Case {
        const char* why;
        std::string content;
    };
    // 993.0 and 9e2 stand for whole numbers within range, 993 and 900, yet are refused: the way a
    // port is written counts, not only its value.
    const Case cases[] = {
        {"no color", with("    \"color\": \"#0F6CBD\",\n", "")},
        {"no id", with("    \"id\": \"a1\",\n", "")},
        {"port out of range", with("993", "70000")},
        {"port with fraction", with("993", "993.0")},
        {"port with exponent", with("993", "9e2")},
        {"negative port", with("993", "-1")},
        {"security in upper case", with("\"tls\"", "\"TLS\"")},
        {"id twice", with("\"id\": \"a1\",", "\"id\": \"a1\", \"id\": \"a2\",")},
        {"endpoint member twice", with("\"port\": 993,", "\"port\": 993, \"port\": 994,")},
        {"null signature", with("\"signature\": \"\"", "\"signature\": null")},
        {"color case differs", with("\"color\"", "\"Color\"")},
        {"trailing text", std::string(kOneRecord) + "x"},
        {"byte-order mark", "\xEF\xBB\xBF" + std::string(kOneRecord)},
        {"top level object", "{}"},
        {"empty file", ""},
        {"invalid UTF-8", with("User", "Us\xFF")},
        {"record is a string", "[\"x\"]"},
        {"endpoint with two items", with("{\n      \"host\": \"imap.example.com\",\n      \"port\": 993,\n      \"security\": \"tls\"\n    }", "[\"h\", 1]")},
    };
    for (auto& c : cases) EXPECT_FALSE(parse_account_list(c.content)) << c.why;
}

TEST(AccountsFile, ToleratesWhatALaterVersionMayAdd) {
    // Unknown members are skipped, also in endpoints, and vanish on the next save.
    auto text = with("\"port\": 993,", "\"port\": 993, \"extra\": {\"deep\": [1, 2]},");
    // Edits the text already changed above; with() would start from the sample again and lose the
    // endpoint's extra member.
    text = replace(text, "\"signature\": \"\"", "\"signature\": \"\", \"future\": [true, null]");
    auto list = parse_account_list(text);
    ASSERT_TRUE(list);
    EXPECT_EQ(serialize_account_list(*list), kOneRecord);
}

TEST(AccountsFile, OptionalValuesAndDefaults) {
    // A missing signature reads as empty; null values read as absent; both are written back normalised.
    auto text = with("\"signature\": \"\"", "\"signatures\": null, \"templates\": null");
    auto list = parse_account_list(text);
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)[0].signature, "");
    EXPECT_FALSE((*list)[0].signatures);
    EXPECT_FALSE((*list)[0].templates);
    EXPECT_EQ(serialize_account_list(*list), kOneRecord);
}

// Records and endpoints may also come as arrays, their members taken by position. The first record
// stops at color, its eighth item, so signature falls back to empty.
TEST(AccountsFile, ArrayFormsAndTaggedSecurity) {
    auto list = parse_account_list(
        R"([["id", "e@x", "E", "p", "P", ["h", 143, {"plain": null}], {"host": "s", "port": 25, "security": "plain"}, "#fff"]])");
    ASSERT_TRUE(list);
    auto& r = (*list)[0];
    EXPECT_EQ(r.imap, (Endpoint{"h", 143, Security::Plain}));
    EXPECT_EQ(r.color, "#fff");
    EXPECT_EQ(r.signature, "");
    EXPECT_FALSE(parse_account_list(R"([["id", "e@x", "E", "p", "P", ["h", 1, "tls"], ["h", 1, "tls"]]])"))
        << "seven items are too few";
    EXPECT_FALSE(parse_account_list(
        R"([["i","e","d","p","n",["h",1,"tls"],["h",1,"tls"],"c","s",null,null,null,"13th"]])"))
        << "thirteen items are too many";
    // Eight items are a valid length, so the refusal must come from the 1 inside the tls tag.
    EXPECT_FALSE(parse_account_list(R"([["i","e","d","p","n",["h",1,{"tls":1}],["h",1,"tls"],"c"]])"))
        << "only the tagged form holding null names a security value";
}

TEST(AccountsFile, NestedValuesAreSortedAndIndented) {
    // Members are set by position; the JSON value is the eleventh, written as "templates". Its
    // keys are given in reverse order so that the sorting shows in the output.
    AccountRecord r{"i", "e", "Tab\there \xD8\xB9", "p", "n", {"h", 1, Security::Tls}, {"h", 2, Security::Plain},
                    "#000000", "", std::nullopt, nlohmann::json::parse(R"({"b": [1, {}], "a": {"z": [], "y": null}})"),
                    std::nullopt};
    std::string text = serialize_account_list({r});
    EXPECT_NE(text.find("\"displayName\": \"Tab\\there \xD8\xB9\""), std::string::npos) << "raw UTF-8, escaped tab";
    EXPECT_NE(text.find(R"(    "templates": {
      "a": {
        "y": null,
        "z": []
      },
      "b": [
        1,
        {}
      ]
    })"),
              std::string::npos)
        << text;
    auto back = parse_account_list(text);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[0], r);
}

TEST(AccountsFile, ControlCharactersAreEscaped) {
    // Quote, backslash, \b, \f, \n and \r get short escapes, while 0x01 and 0x1f take the
    // four-digit form.
    AccountRecord r{"\x01\x1f\"\\\b\f\n\r", "e", "d", "p", "n", {}, {}, "c", "", {}, {}, {}};
    std::string text = serialize_account_list({r});
    EXPECT_NE(text.find(R"("id": "\u0001\u001f\"\\\b\f\n\r")"), std::string::npos) << text;
    auto back = parse_account_list(text);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[0].id, r.id);
}

TEST(AccountsFile, NestingIsLimited) {
    // The list and the record are two levels; the rest is nested in a value.
    auto nested = [](int depth) {
        int k = depth - 2;
        return with("\"signature\": \"\"",
                    "\"signature\": \"\", \"templates\": " + std::string(k, '[') + std::string(k, ']'));
    };
    // The limit is inclusive: depth 128 puts 126 arrays inside the two outer levels and is read,
    // while 129 puts in 127 and is refused.
    EXPECT_TRUE(parse_account_list(nested(128)));
    EXPECT_FALSE(parse_account_list(nested(129)));
}
