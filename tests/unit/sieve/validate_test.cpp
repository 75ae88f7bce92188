// The checks before a rules document may be saved: each row a document and
// the exact first message, or none when it passes.
#include "core/sieve/validate.h"

#include "tests/unit/sieve/sieve_support.h"

#include <gtest/gtest.h>

using namespace pevo_core::sieve;
using namespace ostrel_test::sieve;
using CF = ConditionField;
using CO = ConditionOp;

namespace {

// One row of the table: `what` labels the row in a failure, and `expected` is compared with the
// whole error text, not with a part of it.
struct Check {
    std::string what;
    MailRules doc;
    std::string expected;  // empty: the document passes
};

// Repeated by the length rows, where it makes the byte count twice the character count.
const std::string kArabicLetter = "\xD8\xB3";  // two bytes of UTF-8, one character

// Starts from a reply that passes, so the edited field is the one thing that can be refused. The
// parameter is a plain function pointer, so the lambdas passed here cannot capture anything.
MailRules reply_with(void (*edit)(AutoReply&)) {
    AutoReply r = reply();
    edit(r);
    return with_reply(r);
}

// std::nullopt leaves that end of the period open, which lets a row test one date without the
// other.
MailRules reply_dates(std::optional<std::string> start, std::optional<std::string> end) {
    AutoReply r = reply();
    r.start = std::move(start);
    r.end = std::move(end);
    return with_reply(r);
}

MailRules reply_zone(std::string zone) {
    AutoReply r = reply();
    r.zone = std::move(zone);
    return with_reply(r);
}

MailRules one_rule(std::vector<RuleCondition> c, std::vector<RuleAction> a) { return with_rules({rule(c, a)}); }

// The Flag action is there so that a missing action cannot be the problem found instead of the
// value.
MailRules condition_value(std::string v) { return one_rule({cond(CF::Subject, CO::Contains, std::move(v))}, {Flag{}}); }
MailRules folder(std::string f) { return one_rule({}, {MoveTo{std::move(f)}}); }
MailRules forward_to(std::string to) { return one_rule({}, {Forward{std::move(to), true}}); }

// Copies one valid rule n times. Clearing the first rule's actions needs n to be at least 1,
// because rules[0] does not exist in an empty vector.
MailRules rules_count(size_t n, bool first_without_action = false) {
    std::vector<MailRule> rules(n, rule({}, {MarkRead{}}));
    if (first_without_action) rules[0].actions.clear();
    return with_rules(rules);
}

// Builds the table at run time through two helpers: `pass` stores an empty expectation, `fails`
// stores the message. A row with several problems pins the order of the checks, so reordering them
// in the validator changes the expected texts here.
std::vector<Check> rows() {
    std::vector<Check> r;
    auto pass = [&](std::string what, MailRules d) { r.push_back({std::move(what), std::move(d), ""}); };
    auto fails = [&](std::string what, MailRules d, std::string m) {
        r.push_back({std::move(what), std::move(d), std::move(m)});
    };

    // The automatic reply.
    pass("nothing at all", MailRules{});
    // The last two bytes are U+00A0, the no-break space, so blankness is judged by Unicode white
    // space and not by ASCII alone.
    fails("message of spaces and line breaks", with_reply(reply(" \r\n\t\xC2\xA0")),
          "the automatic reply message is empty");
    {
        // Five fields hold values that would be refused in an enabled reply: a blank message, 0
        // days, a start that is no date, a zone without an offset and a subject with a tab. The
        // document still passes, because switching the reply off skips its checks.
        AutoReply off = reply(" \n");
        off.enabled = false;
        off.days = 0;
        off.start = "someday";
        off.zone = "UTC";
        off.subject = "a\tb";
        pass("a disabled reply is not looked at", with_reply(off));
    }
    pass("message of 20000 characters", with_reply(reply(std::string(20000, 'x'))));
    fails("message of 20001 characters", with_reply(reply(std::string(20001, 'x'))),
          "the automatic reply message is longer than 20000 characters");
    // 20000 letters of two bytes are 40000 bytes, so this row passes only while the limit counts
    // characters; a limit on bytes would refuse it.
    pass("message of 20000 Arabic letters", with_reply(reply(repeat(kArabicLetter, 20000))));
    fails("message of 20001 Arabic letters", with_reply(reply(repeat(kArabicLetter, 20001))),
          "the automatic reply message is longer than 20000 characters");
    pass("message of 20000 characters, spaces around it counted", with_reply(reply(" " + std::string(19998, 'x') + " ")));
    // Tab, line feed and carriage return, alone or paired, are the control characters that a
    // message may hold. The subject below has no such exception.
    pass("tabs and line breaks in the message", with_reply(reply("a\tb\nc\r\nd\re")));
    // U+0085 and U+009F take two bytes in UTF-8, so a check for single bytes below 0x20 would miss
    // them. The NUL is built with a length because a plain literal would end at it and give an
    // empty string.
    for (auto [name, ch] : std::vector<std::pair<std::string, std::string>>{
             {"U+0000", std::string(1, '\0')}, {"U+001B", "\x1B"}, {"U+007F", "\x7F"}, {"U+0085", "\xC2\x85"},
             {"U+009F", "\xC2\x9F"}})
        fails("message holding " + name, with_reply(reply("a" + ch + "b")),
              "the automatic reply message contains control characters");
    pass("subject of 500 characters", reply_with([](AutoReply& a) { a.subject = std::string(500, 's'); }));
    fails("subject of 501 characters", reply_with([](AutoReply& a) { a.subject = std::string(501, 's'); }),
          "the automatic reply subject is longer than 500 characters");
    fails("subject holding a tab", reply_with([](AutoReply& a) { a.subject = "a\tb"; }),
          "the automatic reply subject must be a single line");
    fails("subject holding a line feed", reply_with([](AutoReply& a) { a.subject = "a\nb"; }),
          "the automatic reply subject must be a single line");
    // An empty subject is accepted, unlike an empty message.
    pass("empty subject", reply_with([](AutoReply& a) { a.subject = ""; }));
    pass("days 1", reply_with([](AutoReply& a) { a.days = 1; }));
    pass("days 30", reply_with([](AutoReply& a) { a.days = 30; }));
    fails("days 0", reply_with([](AutoReply& a) { a.days = 0; }),
          "the automatic reply interval must be between 1 and 30 days");
    fails("days 31", reply_with([](AutoReply& a) { a.days = 31; }),
          "the automatic reply interval must be between 1 and 30 days");
    // February 29 needs a leap year: 2024 is divisible by 4, while 2000 and 0000 are divisible by
    // 400. Year 0000 and year 9999 are the ends of what four digits can say.
    pass("2024-02-29", reply_dates("2024-02-29", std::nullopt));
    pass("2000-02-29", reply_dates("2000-02-29", std::nullopt));
    pass("0000-02-29", reply_dates("0000-02-29", std::nullopt));
    pass("9999-12-31", reply_dates("9999-12-31", std::nullopt));
    // 2023 is not divisible by 4, and 1900 below is divisible by 100 but not by 400, so neither
    // has a February 29.
    fails("2023-02-29", reply_dates("2023-02-29", std::nullopt),
          "invalid start date \"2023-02-29\"; expected YYYY-MM-DD");
    fails("1900-02-29", reply_dates("1900-02-29", std::nullopt),
          "invalid start date \"1900-02-29\"; expected YYYY-MM-DD");
    fails("2024-04-31", reply_dates("2024-04-31", std::nullopt),
          "invalid start date \"2024-04-31\"; expected YYYY-MM-DD");
    // The form has a fixed width: a month of one digit is refused, and so is the trailing space in
    // the next row, which is not trimmed away.
    fails("2024-1-05", reply_dates("2024-1-05", std::nullopt), "invalid start date \"2024-1-05\"; expected YYYY-MM-DD");
    fails("a date and a space", reply_dates("2024-01-05 ", std::nullopt),
          "invalid start date \"2024-01-05 \"; expected YYYY-MM-DD");
    fails("month 13", reply_dates("2024-13-01", std::nullopt),
          "invalid start date \"2024-13-01\"; expected YYYY-MM-DD");
    fails("day 00", reply_dates(std::nullopt, "2024-01-00"), "invalid end date \"2024-01-00\"; expected YYYY-MM-DD");
    fails("the start checked before the end", reply_dates("x", "y"), "invalid start date \"x\"; expected YYYY-MM-DD");
    // The document holds a real tab, but the expected text holds a backslash and a t: the message
    // quotes the value with its control characters escaped.
    fails("an end date in the quoted form", reply_dates(std::nullopt, "2024\t01"),
          "invalid end date \"2024\\t01\"; expected YYYY-MM-DD");
    // Equal dates make a period of one day; the order check refuses an end that is strictly
    // earlier.
    pass("the same day twice", reply_dates("2025-06-10", "2025-06-10"));
    fails("end before start", reply_dates("2025-06-10", "2025-06-09"), "the automatic reply ends before it starts");
    fails("end in an earlier year", reply_dates("2025-01-01", "2024-12-31"), "the automatic reply ends before it starts");
    pass("end alone", reply_dates(std::nullopt, "2025-06-09"));
    // The hours run to 23 and the minutes to 59, and zero is accepted with either sign.
    for (const char* z : {"+2359", "-1200", "+0000", "-0000"}) pass(std::string("zone ") + z, reply_zone(z));
    // +2400 and +1260 have the right shape but are out of range. The others break the shape: a
    // colon, no sign, a name, three digits, a leading space.
    for (const char* z : {"+2400", "+1260", "+05:30", "0530", "UTC", "+053", " +0530"})
        fails(std::string("zone ") + z, reply_zone(z),
              "invalid time zone " + quoted_form(z) + "; expected +hhmm or -hhmm");
    {
        // The blank message and the 0 days are both wrong, and the message is reported because it
        // is checked first.
        AutoReply a = reply("");
        a.days = 0;
        fails("the first problem of the reply wins", with_reply(a), "the automatic reply message is empty");
    }

    // The document and its order.
    {
        // The rule has no action and would be refused by itself, so the text shows that the reply
        // is checked first.
        MailRules d = with_reply(reply(""));
        d.rules = {rule({}, {})};
        fails("the reply before the rules", d, "the automatic reply message is empty");
    }
    pass("200 rules", rules_count(200));
    fails("201 rules", rules_count(201), "too many rules (at most 200)");
    // The count is checked before the rules are looked at, otherwise the answer would be that rule
    // 1 has no action.
    fails("201 rules, the first without action", rules_count(201, true), "too many rules (at most 200)");

    // Each rule.
    {
        // Unlike a disabled reply, a disabled rule is still checked in full.
        MailRule off = rule({}, {});
        off.enabled = false;
        fails("a disabled rule without actions", with_rules({off}), "rule 1: the rule has no action");
    }
    {
        // Rules are numbered from 1 by their place in the document. Counting enabled rules alone
        // would call the bad one rule 1 instead of rule 3.
        MailRule off = rule({}, {MarkRead{}});
        off.enabled = false;
        MailRule bad = rule({cond(CF::From, CO::Is, "")}, {Flag{}});
        fails("numbers count disabled rules", with_rules({off, off, bad}), "rule 3: a condition has an empty value");
    }
    {
        MailRule named = rule({}, {});
        named.name = "Invoices";
        named.id = "r-1";
        fails("the rule's name is not shown", with_rules({rule({}, {Flag{}}), named}), "rule 2: the rule has no action");
    }
    pass("a rule without conditions", one_rule({}, {Flag{}}));
    pass("20 conditions", one_rule(std::vector<RuleCondition>(20, cond(CF::Body, CO::Is, "x")), {Flag{}}));
    // The number of conditions is checked before the missing action.
    fails("21 conditions and no action", one_rule(std::vector<RuleCondition>(21, cond(CF::Body, CO::Is, "x")), {}),
          "rule 1: too many conditions (at most 20)");
    pass("10 actions", one_rule({}, std::vector<RuleAction>(10, Flag{})));
    fails("11 actions", one_rule({}, std::vector<RuleAction>(11, Flag{})), "rule 1: too many actions (at most 10)");
    // Conditions are checked before actions, and a value made of a space counts as empty.
    fails("an empty value before an empty folder", one_rule({cond(CF::To, CO::Is, " ")}, {MoveTo{""}}),
          "rule 1: a condition has an empty value");
    pass("a value of 1000 characters", condition_value(std::string(1000, 'v')));
    pass("a value of 1000 Arabic letters", condition_value(repeat(kArabicLetter, 1000)));
    fails("a value of 1001 characters", condition_value(std::string(1001, 'v')),
          "rule 1: a condition value is longer than 1000 characters");
    fails("a value holding a line feed", condition_value("a\nb"), "rule 1: a condition value must be a single line");
    fails("a value holding a tab", condition_value("a\tb"), "rule 1: a condition value must be a single line");
    fails("a value holding U+0085", condition_value("a\xC2\x85"), "rule 1: a condition value must be a single line");
    pass("a value with spaces around it", condition_value("  x  "));
    fails("a folder of spaces", folder("   "), "rule 1: a folder name is empty");
    // A lone line feed is blank, so this is an empty name and not an invalid one; the blank check
    // comes before the one for control characters.
    fails("a copy folder of spaces", one_rule({}, {CopyTo{"\n"}}), "rule 1: a folder name is empty");
    fails("a folder holding a tab", folder("a\tb"), "rule 1: invalid folder name \"a\\tb\"");
    pass("a folder of 500 characters", folder(std::string(500, 'f')));
    fails("a folder of 501 characters", one_rule({}, {CopyTo{std::string(501, 'f')}}),
          "rule 1: invalid folder name " + quoted_form(std::string(501, 'f')));
    pass("a folder with a hierarchy and quotes", folder("Work/\"Q1\" \\ reports"));
    // The domain needs no dot, so a local host name is enough.
    pass("a forward address", forward_to("a@b"));
    // 160 + 1 + 159 = 320 characters, the longest address accepted.
    pass("a forward address of 320 characters", forward_to(std::string(160, 'l') + "@" + std::string(159, 'd')));
    // The refused forms are a missing or repeated @, an empty side, white space including U+00A0,
    // brackets, list separators, quotes, backslashes, control characters and, last, 160 + 1 + 160
    // = 321 characters. The literal with \xA0 is split in two because the b after it would be read
    // as another hexadecimal digit of the escape.
    for (std::string to : {std::string(""), std::string("@b"), std::string("a@"), std::string("a@b@c"), std::string("ab"),
                           std::string("a b@c"), std::string(" a@b"), std::string("a@b "), std::string("a@\xC2\xA0" "b"),
                           std::string("<a@b>"), std::string("a@b,c@d"), std::string("a@b;"), std::string("a\"@b"),
                           std::string("a\\@b"), std::string("a@b\x7F"), std::string("a@b\n"),
                           std::string(160, 'l') + "@" + std::string(160, 'd')})
        fails("forward to " + quoted_form(to), forward_to(to), "rule 1: invalid forward address " + quoted_form(to));
    {
        // The first action is valid and the second is not, so the check has to go on past the
        // first action to find the blank folder.
        MailRule r = rule({}, {Forward{"ok@example.com", false}, MoveTo{" "}});
        fails("actions in order", with_rules({r}), "rule 1: a folder name is empty");
    }
    return r;
}

TEST(ValidateRules, EveryRowGivesItsFirstProblem) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.what);
        auto result = validate_rules(row.doc);
        if (row.expected.empty()) {
            // The text after << is evaluated only when the expectation fails, so error() is not
            // called on a result that holds no error.
            EXPECT_TRUE(result.has_value()) << result.error().text();
        } else {
            // Reading error() needs a failed result, hence ASSERT. It leaves the test at once, so
            // the rows after a document that wrongly passes are not run.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind(), pevo_core::ErrorKind::Parse);
            EXPECT_EQ(result.error().text(), row.expected);
        }
    }
}

}  // namespace
