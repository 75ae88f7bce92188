// The two readers of the rules document, row by row: each row is a JSON text
// and either the document it reads as (in the writer's compact form) or the
// exact message of the value reader.
#include "core/sieve/rules.h"
#include "core/sieve/script.h"

#include "tests/unit/sieve/sieve_support.h"

#include <gtest/gtest.h>

using namespace pevo_core::sieve;
using ostrel_test::sieve::canonical_json;
using nlohmann::json;

namespace {

// Which readers a row applies to. A repeated key cannot reach the value reader
// (a parsed value keeps one member per name), and the two-element document is
// the text reader's alone.
enum class Readers { Both, TextOnly };

// An aggregate filled by position, so a row may stop early: three fields mean the text reads
// successfully in both readers. A row that sets readers has to spell out reads first, which is why
// the accepted text-only rows end in an explicit true. The what field names the row in a failure
// trace.
struct Row {
    const char* what;
    std::string text;
    // Which of the two it holds depends on reads. Either way it is compared as plain text, so key
    // order, spacing and the backquotes inside a message all count.
    std::string expected;  // the writer's compact JSON of the result, or the message
    bool reads = true;
    Readers readers = Readers::Both;
};

// What a reply with no keys reads as. Keys stand in the order the writer emits them, and absent
// optional values are written out as null rather than dropped. The "full reply" row feeds the same
// keys in reverse and still expects this order.
constexpr const char* kDefaultReply =
    R"({"enabled":false,"subject":"","message":"","start":null,"end":null,"zone":null,"days":1})";

// Pastes both parts in as raw JSON, with no escaping or checking. The reply is a whole object,
// while rules is only the inside of the array: "" gives "rules":[] and several rules must bring
// their own commas.
std::string doc(std::string reply, std::string rules) {
    return R"({"autoReply":)" + reply + R"(,"rules":[)" + rules + "]}";
}
std::string rules_only(std::string rules) { return doc(kDefaultReply, std::move(rules)); }
// Conditions and actions are likewise array contents without the brackets. Of the two trailing
// flags, enabled comes first and match_all second, so "false, false" switches off both. The id,
// name and stop values are fixed; rows that need others write the rule out in full.
std::string one_rule_with(std::string conditions, std::string actions, bool enabled = true, bool match_all = true) {
    // The std::string around the first choice is required: two const char pointers cannot be
    // added. The matchAll choice further on needs no wrapping, because by then the left side is
    // already a std::string.
    return rules_only(R"({"id":"","name":"","enabled":)" + std::string(enabled ? "true" : "false") +
                      R"(,"matchAll":)" + (match_all ? "true" : "false") + R"(,"conditions":[)" + conditions +
                      R"(],"actions":[)" + actions + R"(],"stop":false})");
}
// A rule with no keys is switched on and matches all conditions, whereas a reply with no keys is
// switched off. Rows that omit enabled rely on this difference.
constexpr const char* kDefaultRule =
    R"({"id":"","name":"","enabled":true,"matchAll":true,"conditions":[],"actions":[],"stop":false})";

// Accepted texts come first, then refused ones, then those for the text reader alone. Number rows
// separate two failures: 4294967296 is one past the u32 maximum but still an integer, so it is an
// invalid value, while 1e2 and 1.0 are invalid types although they are whole numbers, because
// their notation makes them floating point. 18446744073709551616 is 2 to the 64th, too big for a
// 64-bit integer, so it counts as floating point as well.
std::vector<Row> reading_rows() {
    // Length messages count differently by record. The condition ["from","is"] has length 2, but
    // the action ["moveTo","A","B"] also reports 2, since its leading type is not counted; hence
    // ["moveTo"] reports 0. Rows with two mistakes fix which one is reported: for
    // {"folder":5,"type":"move"} it is the unknown type, although the bad folder stands first in
    // the text.
    return {
        {"empty object", "{}", rules_only("")},
        {"one empty rule", R"({"rules":[{}]})", rules_only(kDefaultRule)},
        {"start null reads as absent", R"({"autoReply":{"start":null,"enabled":true}})",
         doc(R"({"enabled":true,"subject":"","message":"","start":null,"end":null,"zone":null,"days":1})", "")},
        {"days 0", R"({"autoReply":{"days":0}})",
         doc(R"({"enabled":false,"subject":"","message":"","start":null,"end":null,"zone":null,"days":0})", "")},
        {"days at u32 max", R"({"autoReply":{"days":4294967295}})",
         doc(R"({"enabled":false,"subject":"","message":"","start":null,"end":null,"zone":null,"days":4294967295})",
             "")},
        {"full reply", R"({"autoReply":{"zone":"+0100","days":7,"start":"2025-01-01","end":"2025-01-31","message":"m","subject":"s","enabled":true}})",
         doc(R"({"enabled":true,"subject":"s","message":"m","start":"2025-01-01","end":"2025-01-31","zone":"+0100","days":7})",
             "")},
        {"moveTo with an extra key", R"({"rules":[{"actions":[{"type":"moveTo","folder":"A","colour":"red"}]}]})",
         one_rule_with("", R"({"type":"moveTo","folder":"A"})")},
        {"type as the last key", R"({"rules":[{"actions":[{"folder":"A","type":"moveTo"}]}]})",
         one_rule_with("", R"({"type":"moveTo","folder":"A"})")},
        {"markRead holding a folder", R"({"rules":[{"actions":[{"type":"markRead","folder":"A"}]}]})",
         one_rule_with("", R"({"type":"markRead"})")},
        {"every action kind",
         R"({"rules":[{"actions":[{"type":"copyTo","folder":"B"},{"type":"flag"},{"keepCopy":true,"to":"a@b","type":"forward"}]}]})",
         one_rule_with("", R"({"type":"copyTo","folder":"B"},{"type":"flag"},{"type":"forward","to":"a@b","keepCopy":true})")},
        {"unknown keys skipped, repeated or not", R"({"x":1,"x":[2],"rules":[{"y":{},"y":null}]})",
         rules_only(kDefaultRule)},
        {"keys are case-sensitive", R"({"rules":[{"MatchAll":false,"Enabled":false}]})", rules_only(kDefaultRule)},
        {"condition fields and ops",
         R"({"rules":[{"matchAll":false,"enabled":false,"conditions":[{"field":"toOrCc","op":"notContains","value":"x"},{"value":"y","op":"is","field":"body"}]}]})",
         one_rule_with(R"({"field":"toOrCc","op":"notContains","value":"x"},{"field":"body","op":"is","value":"y"})", "",
                       false, false)},
        {"field and op as one-key objects", R"({"rules":[{"conditions":[{"field":{"subject":null},"op":{"is":null},"value":"x"}]}]})",
         one_rule_with(R"({"field":"subject","op":"is","value":"x"})", "")},
        {"records as arrays",
         R"({"autoReply":[true,"s","m",null,"2025-02-01"],"rules":[["r1","n",false,false,[["cc","contains","v"]],[["moveTo","A"],["forward","a@b",false],["flag"]]]]})",
         doc(R"({"enabled":true,"subject":"s","message":"m","start":null,"end":"2025-02-01","zone":null,"days":1})",
             R"({"id":"r1","name":"n","enabled":false,"matchAll":false,"conditions":[{"field":"cc","op":"contains","value":"v"}],"actions":[{"type":"moveTo","folder":"A"},{"type":"forward","to":"a@b","keepCopy":false},{"type":"flag"}],"stop":false})")},
        {"a whole rule as an array", R"({"rules":[["i","n",true,true,[],[],true]]})",
         rules_only(R"({"id":"i","name":"n","enabled":true,"matchAll":true,"conditions":[],"actions":[],"stop":true})")},
        {"texts with escapes", R"({"rules":[{"name":"a\"b\\c\n\u00e9\u0001/"}]})",
         rules_only(R"({"id":"","name":"a\"b\\c\n)" "\xC3\xA9" R"(\u0001/","enabled":true,"matchAll":true,"conditions":[],"actions":[],"stop":false})")},

        {"autoReply null", R"({"autoReply":null})", "invalid type: null, expected struct AutoReply", false},
        {"autoReply a string", R"({"autoReply":"on"})", "invalid type: string \"on\", expected struct AutoReply", false},
        {"days -1", R"({"autoReply":{"days":-1}})", "invalid value: integer `-1`, expected u32", false},
        {"days past u32", R"({"autoReply":{"days":4294967296}})", "invalid value: integer `4294967296`, expected u32",
         false},
        {"days 2.5", R"({"autoReply":{"days":2.5}})", "invalid type: floating point `2.5`, expected u32", false},
        {"days 1e2", R"({"autoReply":{"days":1e2}})", "invalid type: floating point `100`, expected u32", false},
        {"days 1.0", R"({"autoReply":{"days":1.0}})", "invalid type: floating point `1`, expected u32", false},
        {"days past 64 bits counts as a fraction", R"({"autoReply":{"days":18446744073709551616}})",
         "invalid type: floating point `18446744073709551616`, expected u32", false},
        {"days 1e300", R"({"autoReply":{"days":1E300}})", "invalid type: floating point `1e300`, expected u32", false},
        {"days 1000.0", R"({"autoReply":{"days":1000.0}})", "invalid type: floating point `1e3`, expected u32", false},
        {"days -0.5e-3", R"({"autoReply":{"days":-0.5e-3}})", "invalid type: floating point `-5e-4`, expected u32",
         false},
        {"days 0.1", R"({"autoReply":{"days":0.1}})", "invalid type: floating point `0.1`, expected u32", false},
        {"days -0.0", R"({"autoReply":{"days":-0.0}})", "invalid type: floating point `-0`, expected u32", false},
        {"days 1.5e-300", R"({"autoReply":{"days":1.5e-300}})", "invalid type: floating point `1.5e-300`, expected u32",
         false},
        {"days a string", R"({"autoReply":{"days":"3"}})", "invalid type: string \"3\", expected u32", false},
        {"days null", R"({"autoReply":{"days":null}})", "invalid type: null, expected u32", false},
        {"enabled a string", R"({"autoReply":{"enabled":"yes"}})",
         "invalid type: string \"yes\", expected a boolean", false},
        {"subject a number", R"({"autoReply":{"subject":5}})", "invalid type: integer `5`, expected a string", false},
        {"message null", R"({"autoReply":{"message":null}})", "invalid type: null, expected a string", false},
        {"zone a boolean", R"({"autoReply":{"zone":false}})", "invalid type: boolean `false`, expected a string",
         false},
        {"rules null", R"({"rules":null})", "invalid type: null, expected a sequence", false},
        {"rules an object", R"({"rules":{}})", "invalid type: map, expected a sequence", false},
        {"rule a string", R"({"rules":["x"]})", "invalid type: string \"x\", expected struct MailRule", false},
        {"rule a number", R"({"rules":[1.5]})", "invalid type: floating point `1.5`, expected struct MailRule", false},
        {"matchAll null", R"({"rules":[{"matchAll":null}]})", "invalid type: null, expected a boolean", false},
        {"stop a number", R"({"rules":[{"stop":0}]})", "invalid type: integer `0`, expected a boolean", false},
        {"id a number", R"({"rules":[{"id":7}]})", "invalid type: integer `7`, expected a string", false},
        {"conditions an object", R"({"rules":[{"conditions":{}}]})", "invalid type: map, expected a sequence", false},
        {"actions a string", R"({"rules":[{"actions":"x"}]})", "invalid type: string \"x\", expected a sequence", false},
        {"condition a number", R"({"rules":[{"conditions":[1]}]})",
         "invalid type: integer `1`, expected struct RuleCondition", false},
        {"condition without value", R"({"rules":[{"conditions":[{"field":"from","op":"is"}]}]})",
         "missing field `value`", false},
        {"condition without field", R"({"rules":[{"conditions":[{"op":"is","value":"x"}]}]})",
         "missing field `field`", false},
        {"op startsWith", R"({"rules":[{"conditions":[{"field":"from","op":"startsWith","value":"x"}]}]})",
         "unknown variant `startsWith`, expected one of `contains`, `notContains`, `is`", false},
        {"field names are exact", R"({"rules":[{"conditions":[{"field":"From","op":"is","value":"x"}]}]})",
         "unknown variant `From`, expected one of `from`, `to`, `cc`, `toOrCc`, `subject`, `body`", false},
        {"field a number", R"({"rules":[{"conditions":[{"field":3,"op":"is","value":"x"}]}]})",
         "invalid type: integer `3`, expected string or map", false},
        {"field an array", R"({"rules":[{"conditions":[{"field":["from"],"op":"is","value":"x"}]}]})",
         "invalid type: sequence, expected string or map", false},
        {"field a map of two keys", R"({"rules":[{"conditions":[{"field":{"from":null,"to":null},"op":"is","value":"x"}]}]})",
         "invalid value: map, expected map with a single key", false},
        {"op an empty map", R"({"rules":[{"conditions":[{"field":"from","op":{},"value":"x"}]}]})",
         "invalid value: map, expected map with a single key", false},
        {"field map naming no field", R"({"rules":[{"conditions":[{"field":{"sender":null},"op":"is","value":"x"}]}]})",
         "unknown variant `sender`, expected one of `from`, `to`, `cc`, `toOrCc`, `subject`, `body`", false},
        {"field map with a value", R"({"rules":[{"conditions":[{"field":{"from":1},"op":"is","value":"x"}]}]})",
         "invalid type: integer `1`, expected unit", false},
        {"value a boolean", R"({"rules":[{"conditions":[{"field":"from","op":"is","value":true}]}]})",
         "invalid type: boolean `true`, expected a string", false},
        {"short condition array", R"({"rules":[{"conditions":[["from","is"]]}]})",
         "invalid length 2, expected struct RuleCondition with 3 elements", false},
        {"long condition array", R"({"rules":[{"conditions":[["from","is","x",1]]}]})",
         "invalid length 4, expected fewer elements in array", false},
        {"long rule array", R"({"rules":[["i","n",true,true,[],[],true,0]]})",
         "invalid length 8, expected fewer elements in array", false},
        {"long reply array", R"({"autoReply":[false,"","",null,null,null,1,2]})",
         "invalid length 8, expected fewer elements in array", false},
        {"action holding only a folder", R"({"rules":[{"actions":[{"folder":"A"}]}]})", "missing field `type`", false},
        {"forward without keepCopy", R"({"rules":[{"actions":[{"type":"forward","to":"a@b"}]}]})",
         "missing field `keepCopy`", false},
        {"moveTo without folder", R"({"rules":[{"actions":[{"type":"moveTo"}]}]})", "missing field `folder`", false},
        {"unknown action type", R"({"rules":[{"actions":[{"folder":5,"type":"move"}]}]})",
         "unknown variant `move`, expected one of `moveTo`, `copyTo`, `markRead`, `flag`, `forward`", false},
        {"action type a number", R"({"rules":[{"actions":[{"type":0}]}]})",
         "invalid type: integer `0`, expected variant identifier", false},
        {"action a boolean", R"({"rules":[{"actions":[true]}]})",
         "invalid type: boolean `true`, expected internally tagged enum RuleAction", false},
        {"copyTo folder null", R"({"rules":[{"actions":[{"type":"copyTo","folder":null}]}]})",
         "invalid type: null, expected a string", false},
        {"keepCopy a string", R"({"rules":[{"actions":[{"type":"forward","to":"a@b","keepCopy":"no"}]}]})",
         "invalid type: string \"no\", expected a boolean", false},
        {"empty action array", R"({"rules":[{"actions":[[]]}]})",
         "invalid length 0, expected internally tagged enum RuleAction", false},
        {"short moveTo array", R"({"rules":[{"actions":[["moveTo"]]}]})",
         "invalid length 0, expected struct variant RuleAction::MoveTo with 1 element", false},
        {"short copyTo array", R"({"rules":[{"actions":[["copyTo"]]}]})",
         "invalid length 0, expected struct variant RuleAction::CopyTo with 1 element", false},
        {"short forward array", R"({"rules":[{"actions":[["forward","a@b"]]}]})",
         "invalid length 1, expected struct variant RuleAction::Forward with 2 elements", false},
        {"long markRead array", R"({"rules":[{"actions":[["markRead","x"]]}]})",
         "invalid length 1, expected 0 elements in sequence", false},
        {"long moveTo array", R"({"rules":[{"actions":[["moveTo","A","B"]]}]})",
         "invalid length 2, expected 1 element in sequence", false},
        {"string shown in its quoted form",
         "{\"rules\":[{\"enabled\":\"a\\\"b\\\\\\t\\n\\r\\u0000\\u0001\\u007f\\u00a0\\u200b'\xC3\xA9\xD8\xB3\"}]}",
         "invalid type: string \"a\\\"b\\\\\\t\\n\\r\\0\\u{1}\\u{7f}\\u{a0}\\u{200b}'\xC3\xA9\xD8\xB3\", expected a boolean",
         false},
        {"the first problem wins", R"({"autoReply":{"days":-1},"rules":5})",
         "invalid value: integer `-1`, expected u32", false},

        {"name given twice", R"({"rules":[{"name":"a","name":"b"}]})", "duplicate field `name`", false,
         Readers::TextOnly},
        {"rules given twice", R"({"rules":[],"rules":[]})", "duplicate field `rules`", false, Readers::TextOnly},
        {"type given twice", R"({"rules":[{"actions":[{"type":"flag","type":"flag"}]}]})", "duplicate field `type`",
         false, Readers::TextOnly},
        {"folder given twice", R"({"rules":[{"actions":[{"type":"moveTo","folder":"A","folder":"A"}]}]})",
         "duplicate field `folder`", false, Readers::TextOnly},
        {"a repeated key a markRead ignores", R"({"rules":[{"actions":[{"type":"markRead","folder":"A","folder":"B"}]}]})",
         one_rule_with("", R"({"type":"markRead"})"), true, Readers::TextOnly},
        {"document as two elements", R"([{"enabled":true,"message":"m"},[{"id":"x"}]])",
         doc(R"({"enabled":true,"subject":"","message":"m","start":null,"end":null,"zone":null,"days":1})",
             R"({"id":"x","name":"","enabled":true,"matchAll":true,"conditions":[],"actions":[],"stop":false})"),
         true, Readers::TextOnly},
        {"document as an empty array", "[]", rules_only(""), true, Readers::TextOnly},
        {"document array too long", R"([{},[],1])", "invalid length 3, expected fewer elements in array", false,
         Readers::TextOnly},
    };
}

// Holds both readers to one expected string per row, so a change of wording or output in just one
// of them fails here. The ASSERT lines return from the whole test, so after such a failure the
// remaining rows are not run, whereas a failed EXPECT lets the loop go on.
TEST(RulesJson, BothReadersReadEveryRowAlike) {
    for (const auto& row : reading_rows()) {
        SCOPED_TRACE(row.what);
        // The result is either the rules or a message. The alternative is checked before each
        // std::get below, because std::get on the wrong one throws.
        auto text = rules_from_text_explained(row.text);
        if (row.reads) {
            // The streamed message is evaluated only when the assertion fails, that is, when the
            // string alternative is the one present, so the std::get after it does not throw on
            // success.
            ASSERT_TRUE(std::holds_alternative<MailRules>(text)) << std::get<std::string>(text);
            EXPECT_EQ(canonical_json(std::get<MailRules>(text)), row.expected);
            // The plain variant must accept and refuse the same texts as the explaining one. Only
            // the presence of a result is compared here, not its content.
            EXPECT_TRUE(rules_from_text(row.text).has_value());
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(text));
            EXPECT_EQ(std::get<std::string>(text), row.expected);
            EXPECT_FALSE(rules_from_text(row.text).has_value());
        }
        // Skips only the value reader; the text reader's checks above have already run for this
        // row. With "name" given twice, for example, the parsed value would hold a single name and
        // there would be no duplicate left to report.
        if (row.readers == Readers::TextOnly) continue;
        // json::parse throws on malformed text, so a row for both readers must be valid JSON even
        // when its content is refused. Broken JSON belongs in the text reader's own test further
        // down. The parsed object also keeps its keys sorted by name, not in the order of the
        // text, which matters for a row with more than one problem.
        auto value = rules_from_value(json::parse(row.text));
        if (row.reads) {
            ASSERT_TRUE(std::holds_alternative<MailRules>(value)) << std::get<std::string>(value);
            EXPECT_EQ(canonical_json(std::get<MailRules>(value)), row.expected);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(value));
            EXPECT_EQ(std::get<std::string>(value), row.expected);
        }
    }
}

// Looks at the struct fields directly, where the table sees them only through the writer's JSON.
TEST(RulesJson, DefaultsOfAnEmptyDocumentAndRule) {
    auto r = rules_from_value(json::parse(R"({"rules":[{}]})"));
    ASSERT_TRUE(std::holds_alternative<MailRules>(r));
    const auto& rules = std::get<MailRules>(r);
    // Compares with a default-constructed reply. On its own this would still pass if the struct's
    // defaults changed, since both sides would move together, so the lines after it pin the actual
    // values.
    EXPECT_EQ(rules.auto_reply, AutoReply{});
    EXPECT_FALSE(rules.auto_reply.enabled);
    EXPECT_EQ(rules.auto_reply.days, 1u);
    // Tests presence, not content: the three must be absent. They share one expectation, so a
    // failure does not tell which of them was set.
    EXPECT_FALSE(rules.auto_reply.start || rules.auto_reply.end || rules.auto_reply.zone);
    // Must stop the test on a mismatch, because indexing element 0 of an empty list is undefined.
    ASSERT_EQ(rules.rules.size(), 1u);
    const auto& rule = rules.rules[0];
    EXPECT_TRUE(rule.enabled);
    EXPECT_TRUE(rule.match_all);
    EXPECT_FALSE(rule.stop);
    EXPECT_TRUE(rule.id.empty() && rule.name.empty() && rule.conditions.empty() && rule.actions.empty());
}

// The array form is refused for the document itself only; rules, conditions, actions and the reply
// may still be arrays in this reader, as the "records as arrays" row shows.
TEST(RulesJson, TheValueReaderTakesOnlyAnObject) {
    // The same two-element shape is accepted by the text reader. Should this reader start to
    // accept it, std::get would throw and fail the test.
    EXPECT_EQ(std::get<std::string>(rules_from_value(json::parse(R"([{},[]])"))),
              "invalid type: sequence, expected struct MailRules");
    EXPECT_EQ(std::get<std::string>(rules_from_value(json(5))), "invalid type: integer `5`, expected struct MailRules");
    // A value built in memory rather than parsed: a plain int is a signed integer.
    json v = {{"autoReply", {{"days", -3}}}};
    // The nested braces above build an object, because each inner list is a pair that starts with
    // a string. The negative number is reported as an invalid value rather than an invalid type:
    // it is an integer, only outside the range.
    EXPECT_EQ(std::get<std::string>(rules_from_value(v)), "invalid value: integer `-3`, expected u32");
}

// Checks only whether a text is accepted, so the messages for malformed JSON are not pinned and
// may change freely.
TEST(RulesJson, TheTextReaderWantsOneJsonValueAndNothingElse) {
    // Besides broken syntax, the list covers a blank document, a complete object followed by
    // something more, and a comment, which JSON does not have.
    for (std::string_view text : {
             "",
             "   ",
             "{} x",
             "{}{}",
             "{\"rules\":[}",
             "\xEF\xBB\xBF{}",             // a byte-order mark
             "{\"rules\":[{\"name\":\"\xFF\"}]}",  // not UTF-8
             "{\"autoReply\":{\"days\":1e400}}",  // no finite number
             "{/* note */}",
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(rules_from_text(text).has_value());
    }
    // The counterpart to the refusals: the four JSON whitespace characters, namely space, tab,
    // carriage return and line feed, are allowed on both sides of the value.
    EXPECT_TRUE(rules_from_text(" \t\r\n{}\r\n\t ").has_value());

    // Nesting in a skipped key: a few levels are skipped, absurd depths are refused.
    EXPECT_TRUE(rules_from_text("{\"x\":" + std::string(50, '[') + std::string(50, ']') + "}").has_value());
    // The brackets balance, so depth is the only reason to refuse. The reader has to return
    // normally here instead of using up the stack. The two checks leave the exact limit open
    // anywhere between about 50 and 100000 levels.
    EXPECT_FALSE(rules_from_text("{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}").has_value());
}

// Exercises directly the quoting that the table reaches only through "invalid type: string"
// messages. Escapes use lowercase hex without leading zeros, in braces.
TEST(RulesJson, QuotedForm) {
    EXPECT_EQ(quoted_form(""), "\"\"");
    // An apostrophe stays bare, since the surrounding quotes are double ones.
    EXPECT_EQ(quoted_form("it's"), "\"it's\"");
    EXPECT_EQ(quoted_form("a\x1B" "b\xC2\x85" "c\xE2\x80\xA8"), "\"a\\u{1b}b\\u{85}c\\u{2028}\"");
    // The bytes EF BB BF encode U+FEFF, which is invisible and so is escaped when it appears
    // inside a string. At the start of a document the text reader refuses the same bytes.
    EXPECT_EQ(quoted_form("\xEF\xBB\xBF"), "\"\\u{feff}\"");
    // Being outside ASCII is not what triggers an escape: the four-byte U+1F4E7 passes through
    // unchanged, and so does the ordinary space, while the wide space U+3000 is escaped.
    EXPECT_EQ(quoted_form("\xF0\x9F\x93\xA7 \xE3\x80\x80"), "\"\xF0\x9F\x93\xA7 \\u{3000}\"");
    // FF cannot occur in UTF-8, so it is replaced by EF BF BD, the encoding of U+FFFD, and the
    // quoted text remains valid UTF-8.
    EXPECT_EQ(quoted_form("a\xFF"), "\"a\xEF\xBF\xBD\"") << "bytes that are not UTF-8 never reach a message";
}

}  // namespace
