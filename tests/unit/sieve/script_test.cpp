// The program's Sieve script: golden scripts compared byte for byte, the
// rules line written and read back, and the include line.
#include "core/sieve/script.h"
#include "core/sieve/validate.h"

#include "tests/unit/sieve/script_cases.h"
#include "tests/unit/sieve/sieve_support.h"

#include <gtest/gtest.h>

#include <random>

using namespace pevo_core::sieve;
using namespace ostrel_test::sieve;
using CF = ConditionField;
using CO = ConditionOp;

namespace ostrel_test::sieve {

// Pins down the text of the program's Sieve script and how that text is read back. golden_cases
// pairs documents with the commands expected for them, and expected_script puts the banner and the
// rules line in front. That rules line comes from encode_rules_line itself, so its bytes are
// pinned separately, by the worked example and the JSON test. The same documents, and random ones,
// go through expect_round_trip, which renders, parses and compares them. The last tables feed
// handwritten text to parse_rules_line and find_included_script to fix what they accept and
// refuse.
MailRules worked_example() {
    MailRule r = rule({cond(CF::Subject, CO::Contains, "invoice"), cond(CF::From, CO::Contains, "billing")},
                      {MoveTo{"Invoices"}, MarkRead{}});
    r.id = "r1";
    r.name = "Invoices";
    r.stop = true;
    return with_rules({r});
}

std::vector<GoldenCase> golden_cases() {
    std::vector<GoldenCase> cases;
    auto add = [&](std::string name, MailRules doc, std::string sieve, std::optional<std::string> included = {},
                   std::string address = "me@example.com") {
        // GoldenCase is filled by position, and its order is not that of the parameters: address
        // and included go before sieve.
        cases.push_back({std::move(name), std::move(doc), std::move(address), std::move(included), std::move(sieve)});
    };

    // The document lists the move first, yet addflag is expected first: fileinto files the message
    // with the flags set so far, so a later flag would miss the filed copy. Both backslashes of
    // the raw string are in the script, where they stand for one.
    add("worked example", worked_example(), R"(require ["fileinto", "imap4flags"];

if allof (
  header :contains "subject" "invoice",
  header :contains "from" "billing"
) {
  addflag "\\Seen";
  fileinto "Invoices";
  stop;
}
)");
    add("nothing to do", MailRules{}, "");
    {
        MailRules d = worked_example();
        d.rules.push_back(rule({cond(CF::Body, CO::Is, "x")}, {Flag{}}));
        for (auto& r : d.rules) r.enabled = false;
        d.auto_reply = reply("off");
        d.auto_reply.enabled = false;
        d.auto_reply.days = 45;
        // The disabled body rule asks for no "body" extension, and the reply's 45 days appear
        // nowhere in the commands; both live on in the rules line alone.
        add("all rules disabled and the reply off", d, "");
    }
    {
        AutoReply r = reply("Back soon");
        // Days are clamped to 1 to 30 in the command, so 0 becomes 1 here and 45 becomes 30 below,
        // while the rules line keeps the number as given.
        r.days = 0;
        add("days 0", with_reply(r), R"(require ["vacation"];

vacation :days 1 :addresses ["me@example.com"] "Back soon";
)");
        r.days = 45;
        add("days 45", with_reply(r), R"(require ["vacation"];

vacation :days 30 :addresses ["me@example.com"] "Back soon";
)");
    }
    {
        AutoReply r = reply("Away");
        // Only the bound that is set gets a test, and "le" makes the end day part of the period.
        // Without a zone there is no :zone argument, so the server's own time zone decides when
        // the day changes.
        r.end = "2025-06-30";
        add("only an end", with_reply(r), R"(require ["date", "relational", "vacation"];

if allof (
  currentdate :value "le" "date" "2025-06-30"
) {
  vacation :days 1 :addresses ["me@example.com"] "Away";
}
)");
    }
    {
        AutoReply r = reply("Away");
        r.zone = "+0200";
        add("only a zone", with_reply(r), R"(require ["vacation"];

vacation :days 1 :addresses ["me@example.com"] "Away";
)");
    }
    {
        // CR LF and the lone CR each become one LF, and the quotes and the final backslash each
        // gain a backslash.
        AutoReply r = reply("Line one\r\nline \"two\"\rline three\\");
        r.subject = "Out of office \xE2\x80\x94 back Monday";
        r.start = "2025-06-01";
        r.end = "2025-06-30";
        r.zone = "-0530";
        r.days = 7;
        add("a whole period", with_reply(r), "require [\"date\", \"relational\", \"vacation\"];\n"
                                             "\n"
                                             "if allof (\n"
                                             "  currentdate :zone \"-0530\" :value \"ge\" \"date\" \"2025-06-01\",\n"
                                             "  currentdate :zone \"-0530\" :value \"le\" \"date\" \"2025-06-30\"\n"
                                             ") {\n"
                                             "  vacation :days 7 :subject \"Out of office \xE2\x80\x94 back Monday\" "
                                             ":addresses [\"me@example.com\"] \"Line one\nline \\\"two\\\"\nline three\\\\\";\n"
                                             "}\n");
    }
    {
        // An empty subject or address drops its argument, but vacation needs a message, so the
        // empty one is still written as a pair of quotes.
        AutoReply r = reply("");
        add("an empty subject and message, no address", with_reply(r), R"(require ["vacation"];

vacation :days 1 "";
)",
            std::nullopt, "");
    }
    // A rule with no conditions applies to every message, written as "if true" because allof and
    // anyof need at least one test. Both flags move ahead of the filing; the redirect stays after
    // it.
    add("flags before filing", with_rules({rule({}, {MoveTo{"Archive"}, MarkRead{}, Flag{}, Forward{"boss@example.com", false}})}),
        R"(require ["fileinto", "imap4flags"];

if true {
  addflag "\\Seen";
  addflag "\\Flagged";
  fileinto "Archive";
  redirect "boss@example.com";
}
)");
    // A plain redirect cancels Sieve's implicit keep, so the message would not stay in the
    // mailbox; :copy leaves that keep in place.
    add("a forward that keeps a copy", with_rules({rule({}, {Forward{"a@example.com", true}})}), R"(require ["copy"];

if true {
  redirect :copy "a@example.com";
}
)");
    // redirect belongs to base Sieve, so there is no require line. The raw string therefore opens
    // with a line break, the blank line between the rules line and the first block.
    add("a plain forward needs nothing", with_rules({rule({}, {Forward{"a@example.com", false}})}), R"(
if true {
  redirect "a@example.com";
}
)");
    add("a copy", with_rules({rule({}, {CopyTo{"Team/Reports"}})}), R"(require ["fileinto", "copy"];

if true {
  fileinto :copy "Team/Reports";
}
)");
    {
        MailRule off = rule({cond(CF::Body, CO::Contains, "secret")}, {Flag{}});
        // Extensions are gathered from enabled rules alone: requiring "body" here could make a
        // server without it refuse a script that has no body test.
        off.enabled = false;
        add("a body test in a disabled rule", with_rules({off, rule({}, {MoveTo{"A"}})}), R"(require ["fileinto"];

if true {
  fileinto "A";
}
)");
    }
    {
        // Is on From or ToOrCc becomes an address test, which compares the bare address and
        // ignores a display name; Contains uses header and can match the name too. ToOrCc puts
        // both headers in one test, so its negated form holds only when neither contains the text.
        MailRule r = rule({cond(CF::From, CO::Is, "a@example.com"), cond(CF::To, CO::Contains, "Team"),
                           cond(CF::Cc, CO::NotContains, "x"), cond(CF::ToOrCc, CO::Is, "me@example.com"),
                           cond(CF::ToOrCc, CO::Contains, "list"), cond(CF::ToOrCc, CO::NotContains, "y"),
                           cond(CF::Subject, CO::Is, "Hi"), cond(CF::Subject, CO::NotContains, "spam"),
                           cond(CF::Body, CO::Is, "b1"), cond(CF::Body, CO::Contains, "b2"),
                           cond(CF::Body, CO::NotContains, "b3")},
                          {MoveTo{"A"}});
        r.match_all = false;
        r.stop = true;
        add("every test, any of them", with_rules({r}), R"(require ["fileinto", "body"];

if anyof (
  address :is "from" "a@example.com",
  header :contains "to" "Team",
  not header :contains "cc" "x",
  address :is ["to", "cc"] "me@example.com",
  header :contains ["to", "cc"] "list",
  not header :contains ["to", "cc"] "y",
  header :is "subject" "Hi",
  not header :contains "subject" "spam",
  body :text :is "b1",
  body :text :contains "b2",
  not body :text :contains "b3"
) {
  fileinto "A";
  stop;
}
)");
    }
    add("quotes and backslashes are escaped",
        with_rules({rule({cond(CF::Subject, CO::Contains, "say \"hi\" \\o/")}, {MoveTo{"Q\"\\"}})}),
        R"(require ["fileinto"];

if allof (
  header :contains "subject" "say \"hi\" \\o/"
) {
  fileinto "Q\"\\";
}
)");
    add("non-ASCII as it is", with_rules({rule({cond(CF::From, CO::Contains, "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85")},
                                                {MoveTo{"\xD8\xA8\xD8\xB1\xD9\x8A\xD8\xAF"}})}),
        "require [\"fileinto\"];\n\nif allof (\n  header :contains \"from\" \"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\"\n) {\n"
        "  fileinto \"\xD8\xA8\xD8\xB1\xD9\x8A\xD8\xAF\";\n}\n");
    {
        MailRules d = worked_example();
        d.auto_reply = reply("Away");
        // The vacation comes before the rules because the first rule ends in stop, which would end
        // the script before a later command. For the same reason the include at the end is not
        // reached by a message that rule matches.
        d.rules.push_back(rule({}, {Forward{"b@example.com", true}}));
        add("everything, the include last", d, R"(require ["fileinto", "copy", "imap4flags", "vacation", "include"];

vacation :days 1 :addresses ["me@example.com"] "Away";

if allof (
  header :contains "subject" "invoice",
  header :contains "from" "billing"
) {
  addflag "\\Seen";
  fileinto "Invoices";
  stop;
}

if true {
  redirect :copy "b@example.com";
}

include :personal "team";
)",
            "team");
    }
    add("only an include", MailRules{}, R"(require ["include"];

include :personal "team";
)",
        "team");
    return cases;
}

}  // namespace ostrel_test::sieve

namespace {

std::string expected_script(const GoldenCase& c) {
    return std::string(kScriptBanner) + "\n" + encode_rules_line(c.doc) + "\n" + c.sieve;
}

TEST(SieveScript, GoldenScripts) {
    for (const auto& c : golden_cases()) {
        SCOPED_TRACE(c.name);
        std::string script = render_sieve_script(c.doc, c.address, c.included);
        EXPECT_EQ(script, expected_script(c));
        // A CR can come in through the reply text, as in "a whole period", and none may be left.
        // The next check allows exactly one LF at the end, so no blank line trails the script.
        EXPECT_EQ(script.find('\r'), std::string::npos);
        EXPECT_TRUE(script.ends_with("\n") && !script.ends_with("\n\n"));
    }
}

TEST(SieveScript, WorkedExampleLineByLine) {
    std::string script = render_sieve_script(worked_example(), "me@example.com", std::nullopt);
    std::vector<std::string> lines;
    for (size_t pos = 0, lf; (lf = script.find('\n', pos)) != std::string::npos; pos = lf + 1)
        lines.push_back(script.substr(pos, lf - pos));
    // Twelve lines are the banner, the rules line, the require, a blank line and the eight lines
    // of the block. A wrong count ends the test, since the indexes below would run past the
    // vector.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "# Ostrel Mail rules \xE2\x80\x94 managed by the Ostrel Mail app; edits here are overwritten.");
    EXPECT_EQ(lines[1],
              "# ovelta-rules-v1: "
              "eyJhdXRvUmVwbHkiOnsiZW5hYmxlZCI6ZmFsc2UsInN1YmplY3QiOiIiLCJtZXNzYWdlIjoiIiwic3RhcnQiOm51bGwsImVuZCI6bnVsbCwiem9u"
              "ZSI6bnVsbCwiZGF5cyI6MX0sInJ1bGVzIjpbeyJpZCI6InIxIiwibmFtZSI6Ikludm9pY2VzIiwiZW5hYmxlZCI6dHJ1ZSwibWF0Y2hBbGwiOnRy"
              "dWUsImNvbmRpdGlvbnMiOlt7ImZpZWxkIjoic3ViamVjdCIsIm9wIjoiY29udGFpbnMiLCJ2YWx1ZSI6Imludm9pY2UifSx7ImZpZWxkIjoiZnJv"
              "bSIsIm9wIjoiY29udGFpbnMiLCJ2YWx1ZSI6ImJpbGxpbmcifV0sImFjdGlvbnMiOlt7InR5cGUiOiJtb3ZlVG8iLCJmb2xkZXIiOiJJbnZvaWNl"
              "cyJ9LHsidHlwZSI6Im1hcmtSZWFkIn1dLCJzdG9wIjp0cnVlfV19");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[8], "  addflag \"\\\\Seen\";");
    // Two spaces of indent, then 17 characters: 8 for addflag and its space, 8 for the quoted flag
    // with both backslashes, 1 for the semicolon.
    EXPECT_EQ(lines[8].size(), 2u + 17u);
}

TEST(SieveScript, RulesLineJsonOrderAndEscapes) {
    MailRules d;
    d.auto_reply.enabled = true;
    d.auto_reply.start = "2025-01-01";
    d.auto_reply.days = 4294967295u;
    MailRule r = rule({cond(CF::ToOrCc, CO::NotContains, "v")},
                      {Forward{"a@b", true}, CopyTo{"C"}, Flag{}});
    r.name = "\"\\/\b\f\n\r\t\x01\x1F\x7F\xC3\xA9";
    // Added on its own because assigning from a C string stops at the first NUL.
    r.name += '\0';
    r.enabled = false;
    r.match_all = false;
    d.rules = {r};
    EXPECT_EQ(canonical_json(d),
              R"({"autoReply":{"enabled":true,"subject":"","message":"","start":"2025-01-01","end":null,"zone":null,"days":4294967295},)"
              R"("rules":[{"id":"","name":"\"\\/\b\f\n\r\t\u0001\u001f)" "\x7F\xC3\xA9" R"(\u0000","enabled":false,"matchAll":false,)"
              R"("conditions":[{"field":"toOrCc","op":"notContains","value":"v"}],)"
              R"("actions":[{"type":"forward","to":"a@b","keepCopy":true},{"type":"copyTo","folder":"C"},{"type":"flag"}],"stop":false}]})");
    std::string line = encode_rules_line(d);
    EXPECT_TRUE(line.starts_with("# ovelta-rules-v1: "));
    EXPECT_EQ(line.find_first_of("\r\n", 0), std::string::npos);
    // Padded base64 comes in groups of four, so the marker and its space alone set the remainder:
    // 19 characters leave 3. A missing = or one trailing space would change it.
    EXPECT_EQ(line.size() % 4, (kRulesLineMarker.size() + 1) % 4);
}

TEST(SieveScript, Quote) {
    EXPECT_EQ(sieve_quote(""), "\"\"");
    EXPECT_EQ(sieve_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // A CR LF pair counts as one break, so the text between 4 and 5 holds two: a lone CR, then a
    // pair. The tab and the control character pass unchanged.
    EXPECT_EQ(sieve_quote("1\r\n2\r3\n4\r\r\n5\t\x01"), "\"1\n2\n3\n4\n\n5\t\x01\"");
    EXPECT_EQ(sieve_quote("\r"), "\"\n\"");
}

// Documents the round trip must keep, field for field.
std::vector<MailRules> round_trip_documents() {
    std::vector<MailRules> docs;
    for (const auto& c : golden_cases()) docs.push_back(c.doc);  // refused ones too: the line keeps them
    MailRules d = worked_example();
    d.auto_reply = reply("x");
    d.auto_reply.enabled = false;
    // The rules line stores what the document holds, without the clamping of the commands, so 0
    // days must come back as 0. The line break in the name below must not split the comment line,
    // which base64 ensures.
    d.auto_reply.days = 0;
    d.auto_reply.zone = "UTC";
    d.rules[0].enabled = false;
    d.rules[0].name = "multi\nline \xF0\x9F\x93\xA7 name";
    docs.push_back(d);
    return docs;
}

// Reads one document back three ways: as rendered, with CR LF line ends, and with blanks after the
// payload. A failed ASSERT leaves only this helper, so the caller goes on to its next document.
void expect_round_trip(const MailRules& doc, const std::string& address, std::optional<std::string> included) {
    std::string script = render_sieve_script(doc, address, included);
    auto back = parse_rules_line(script);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, doc);
    EXPECT_EQ(find_included_script(script), included);

    // CR LF line ends and spaces after the base64 text change nothing.
    std::string crlf;
    for (char ch : script) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    auto again = parse_rules_line(crlf);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, doc);
    std::string spaced = script;
    // The banner's LF sits at index kScriptBanner.size(), so a search from one past it finds the
    // end of the rules line, and the blanks go in just before that LF.
    spaced.insert(spaced.find('\n', kScriptBanner.size() + 1), "  \t");
    auto spaced_back = parse_rules_line(spaced);
    ASSERT_TRUE(spaced_back.has_value());
    EXPECT_EQ(*spaced_back, doc);
}

TEST(SieveScript, RoundTripOfTheTables) {
    for (const auto& doc : round_trip_documents()) {
        SCOPED_TRACE(canonical_json(doc));
        expect_round_trip(doc, "me@example.com", std::nullopt);
        expect_round_trip(doc, "", std::string("team"));
    }
}

TEST(SieveScript, RoundTripOfRandomValidDocuments) {
    std::mt19937 rng(26);
    for (int i = 0; i < 300; ++i) {
        MailRules doc = random_valid_document(rng);
        ASSERT_TRUE(validate_rules(doc)) << validate_rules(doc).error().text();
        SCOPED_TRACE(canonical_json(doc));
        // Every third document gets an include whose name holds quotes and a backslash, so the
        // escaping on the way out is tested against the unescaping in find_included_script.
        expect_round_trip(doc, "me@example.com", i % 3 == 0 ? std::optional<std::string>("inc \"x\\y\"") : std::nullopt);
    }
}

std::string line_with(std::string_view json) {
    return std::string(kRulesLineMarker) + " " + ostrel_test::sieve::base64(json);
}

TEST(SieveScript, ReadingTheRulesLine) {
    const std::string good = line_with(R"({"rules":[{"id":"a"}]})");
    // The JSON is 22 bytes, so the payload is 32 characters and ends in two =. Dropping one =
    // leaves 31, while the row that puts * in place of one character keeps the length right, so
    // that the alphabet alone is at fault.
    const std::string b64 = good.substr(kRulesLineMarker.size() + 1);
    struct Row {
        const char* what;
        std::string script;
        bool found;
    };
    // Blank lines and comments before the rules line are skipped, but a command ends the search,
    // and the marker has to begin its line. White space may surround the payload, Unicode kinds
    // included.
    std::vector<Row> rows = {
        {"the line alone, no LF", good, true},
        {"after the banner and blank lines", "# banner\n\n \t\n\xC2\xA0\n" + good + "\nkeep;\n", true},
        {"ASCII and other white space after the payload", good + "\xE2\x80\xAF \t\xC2\xA0\x0B ", true},
        {"a non-ASCII character after the payload", good + " \xC3\xA9", false},
        {"no space after the marker", std::string(kRulesLineMarker) + b64 + "\n", true},
        {"white space around the payload", std::string(kRulesLineMarker) + " \t" + b64 + " \xE3\x80\x80\r\n", true},
        {"after a require command", "require [\"fileinto\"];\n" + good + "\n", false},
        {"indented by a space", " " + good + "\n", false},
        {"a character outside the alphabet", good.substr(0, good.size() - 4) + "*" + good.substr(good.size() - 3), false},
        {"the standard alphabet", std::string(kRulesLineMarker) + " eyJydWxlcyI6W3siaWQiOiI/Pz4ifV19", true},
        {"the URL-safe alphabet", std::string(kRulesLineMarker) + " eyJydWxlcyI6W3siaWQiOiI_Pz4ifV19", false},
        {"a missing =", good.substr(0, good.size() - 1), false},
        {"a space inside", good.substr(0, 30) + " " + good.substr(30), false},
        {"no payload", std::string(kRulesLineMarker), false},
        {"not JSON", line_with("hello"), false},
        {"a key given twice", line_with(R"({"rules":[],"rules":[]})"), false},
        {"JSON followed by text", line_with(R"({"rules":[]} x)"), false},
        {"JSON followed by white space", line_with("{\"rules\":[]}\r\n "), true},
        {"an unknown key", line_with(R"({"rules":[],"theme":"dark"})"), true},
        {"an empty script", "", false},
        {"comments and blank lines only", "# a\n#b\n\n   \n", false},
        {"a foreign script", "require \"fileinto\";\nfileinto \"x\";\n", false},
        {"a marker in the middle of a line", "# note: # ovelta-rules-v1: " + b64, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(parse_rules_line(row.script).has_value(), row.found);
        // A marker is not enough to make a script the program's own: in each row with a damaged
        // payload it counts as foreign.
        EXPECT_EQ(is_own_script(row.script), row.found);
    }

    // "e30=" is "{}"; "e31=" spells the same bytes with bits set past them.
    auto payload = [](std::string p) { return parse_rules_line(std::string(kRulesLineMarker) + " " + p).has_value(); };
    EXPECT_TRUE(payload("e30="));
    EXPECT_FALSE(payload("e31="));
    EXPECT_FALSE(payload("e30"));
    EXPECT_FALSE(payload("e30=="));
    EXPECT_FALSE(payload("e3 0="));
    EXPECT_FALSE(payload("=e30"));
    EXPECT_TRUE(payload("IHt9")) << "\" {}\": white space before the JSON value";
}

TEST(SieveScript, RulesLineDefaultsAndTheFirstLineWins) {
    auto no_rules = parse_rules_line(line_with(R"({"autoReply":{"enabled":true,"message":"m","days":99}})"));
    ASSERT_TRUE(no_rules.has_value());
    EXPECT_TRUE(no_rules->rules.empty());
    // 99 comes back unchanged: parsing does not apply the range that rendering does.
    EXPECT_EQ(no_rules->auto_reply.days, 99u);

    auto no_reply = parse_rules_line(line_with(R"({"rules":[{"id":"x"}]})"));
    ASSERT_TRUE(no_reply.has_value());
    EXPECT_EQ(no_reply->auto_reply, AutoReply{});
    ASSERT_EQ(no_reply->rules.size(), 1u);

    auto first = parse_rules_line(line_with(R"({"rules":[{"id":"first"}]})") + "\n" +
                                  line_with(R"({"rules":[{"id":"second"}]})") + "\n");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->rules.at(0).id, "first");

    // A damaged first line is not passed over for a later one.
    EXPECT_FALSE(parse_rules_line(std::string(kRulesLineMarker) + " !!!!\n" + line_with("{}")).has_value());
}

TEST(SieveScript, FindIncludedScript) {
    struct Row {
        const char* what;
        std::string text;
        std::optional<std::string> name;
    };
    // The include must be the last line that is not blank, with one space before the opening quote
    // and one semicolon after the closing one. A backslash is dropped and the character after it
    // kept, so a\\b\c reads as a\bc, and a backslash before the last quote leaves the name
    // unclosed.
    std::vector<Row> rows = {
        {"the include line", "keep;\ninclude :personal \"team\";\n", "team"},
        {"spaces around the semicolon", "include :personal \"team\" ; \t", "team"},
        {"white space lines after it", "include :personal \"team\";\r\n\r\n  \n", "team"},
        {"an indented line", "   include :personal \"team\";", "team"},
        {"a comment after it", "include :personal \"team\";\n# done\n", std::nullopt},
        {"an escaped quote", R"(include :personal "my \"team\"";)", "my \"team\""},
        {"a backslash keeps the next character", R"(include :personal "a\\b\c";)", "a\\bc"},
        {"no closing quote", "include :personal \"team;", std::nullopt},
        {"an escaped closing quote", R"(include :personal "team\";)", std::nullopt},
        {"a backslash at the end", "include :personal \"team\\", std::nullopt},
        {"an empty name", "include :personal \"\";", ""},
        {"only the opening quote", "include :personal \"", std::nullopt},
        {"text after the semicolon", "include :personal \"team\"; keep;", std::nullopt},
        {"no semicolon", "include :personal \"team\"", std::nullopt},
        {"two semicolons", "include :personal \"team\";;", std::nullopt},
        {"a global include", "include :global \"team\";", std::nullopt},
        {"two spaces before the quote", "include :personal  \"team\";", std::nullopt},
        {"an empty text", "", std::nullopt},
        {"non-ASCII after a backslash", "include :personal \"\\\xD8\xB3x\";", "\xD8\xB3x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // An empty name and no name are different answers: the first is an optional holding "",
        // the second is nullopt.
        EXPECT_EQ(find_included_script(row.text), row.name);
    }
}

}  // namespace
