// The arguments of the mailbox commands: page sizes, the flag change in both
// of its forms, the structured search, and their refusals.
#include "app/commands/mailbox_args.h"

#include <gtest/gtest.h>

using namespace ovelta_lib::commands;
using pevo_core::imap::MessageFlag;
using nlohmann::json;

TEST(MailboxArgs, PageSize) {
    struct Case {
        std::optional<uint32_t> limit;
        uint32_t size;
    };
    // The limit is held between 1 and 200 and stands at 50 when none is given: 0 is raised to 1,
    // 201 and the largest 32-bit value come down to 200, and 199 passes unchanged.
    for (auto c : std::vector<Case>{{std::nullopt, 50}, {0, 1}, {1, 1}, {199, 199}, {200, 200}, {201, 200},
                                    {4294967295u, 200}})
        EXPECT_EQ(page_size(c.limit), c.size) << (c.limit ? std::to_string(*c.limit) : "none");
}

TEST(MailboxArgs, FlagChangeObjectAndArrayForms) {
    // An explicit null for answered reads like a key left out, here forwarded, and the unknown key
    // other is passed over rather than refused.
    auto obj = flag_change_from_json(
        json::parse(R"({"seen":true,"flagged":false,"answered":null,"mdnSent":true,"addKeywords":["$a"],"other":5})"),
        "set_flags");
    ASSERT_TRUE(obj);
    EXPECT_EQ(*obj, (FlagChange{true, false, std::nullopt, std::nullopt, true, {"$a"}, {}}));
    // Lists in the order of the codes, whatever order the keys came in.
    EXPECT_EQ(flag_lists(*obj), (FlagLists{{MessageFlag::Seen, MessageFlag::MdnSent}, {MessageFlag::Flagged}}));

    // An object without keys is accepted and equals a default change, so it adds and removes
    // nothing.
    auto empty = flag_change_from_json(json::object(), "set_flags");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, FlagChange{});
    EXPECT_EQ(flag_lists(*empty), FlagLists{});

    // By position the array means seen, flagged, answered, forwarded and mdnSent. So true in
    // places two and four adds Flagged and Forwarded, false in place three removes Answered, and
    // the keyword lists may be left off.
    auto five = flag_change_from_json(json::parse("[null,true,false,true,null]"), "set_flags");
    ASSERT_TRUE(five);
    EXPECT_EQ(*five, (FlagChange{std::nullopt, true, false, true, std::nullopt, {}, {}}));
    EXPECT_EQ(flag_lists(*five),
              (FlagLists{{MessageFlag::Flagged, MessageFlag::Forwarded}, {MessageFlag::Answered}}));
    // Places six and seven hold the keywords to add and those to remove, in that order; swapping
    // them would turn an addition into a removal.
    auto seven = flag_change_from_json(json::parse(R"([false,null,null,null,false,["x"],["y","z"]])"), "set_flags");
    ASSERT_TRUE(seven);
    EXPECT_EQ(*seven, (FlagChange{false, std::nullopt, std::nullopt, std::nullopt, false, {"x"}, {"y", "z"}}));
}

TEST(MailboxArgs, FlagChangeRefusals) {
    const std::string prefix = "invalid args `change` for command `set_flags`: ";
    struct Case {
        const char* json;
        const char* reason;
    };
    // Types are taken strictly: the number 1 does not pass for true, and a lone string does not
    // pass for a list of one. Arrays of 4 and 8 elements sit just outside the accepted 5 to 7.
    for (const auto& c : std::vector<Case>{
             {R"("seen")", "invalid type: string, expected struct FlagChange"},
             {"null", "invalid type: null, expected struct FlagChange"},
             {"7", "invalid type: integer, expected struct FlagChange"},
             {R"({"seen":1})", "invalid type: integer, expected a boolean"},
             {R"({"addKeywords":"x"})", "invalid type: string, expected a sequence of strings"},
             {R"({"removeKeywords":[1]})", "invalid type: integer, expected a string"},
             {"[true,true,true,true]", "invalid length 4, expected struct FlagChange with 5 to 7 elements"},
             {"[true,true,true,true,true,[],[],[]]", "invalid length 8, expected struct FlagChange with 5 to 7 elements"},
         }) {
        auto r = flag_change_from_json(json::parse(c.json), "set_flags");
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().text, prefix + c.reason) << c.json;
    }
}

TEST(MailboxArgs, SearchQuery) {
    auto q = search_query_from_json(
        json::parse(R"({"from":"a","to":null,"since":"2024-01-02","unread":true,"hasAttachments":true,"x":1})"),
        "search_query");
    ASSERT_TRUE(q);
    // A missing text becomes an empty string, while a null to stays without a value; a missing
    // flagged reads as false.
    EXPECT_EQ(q->text, std::optional<std::string>(""));
    EXPECT_EQ(q->from, std::optional<std::string>("a"));
    EXPECT_FALSE(q->to);
    EXPECT_EQ(q->since, std::optional<std::string>("2024-01-02"));
    EXPECT_TRUE(q->unread);
    EXPECT_FALSE(q->flagged);
    EXPECT_TRUE(q->has_attachments);

    const std::string prefix = "invalid args `query` for command `search_query`: ";
    struct Case {
        const char* json;
        const char* reason;
    };
    // Having a default does not make a field nullable: text and flagged may be left out, yet an
    // explicit null is an error, unlike the null accepted for to above.
    for (const auto& c : std::vector<Case>{
             {R"({"text":null})", "invalid type: null, expected a string"},
             {R"({"from":5})", "invalid type: integer, expected a string"},
             {R"({"unread":"yes"})", "invalid type: string, expected a boolean"},
             {R"({"flagged":null})", "invalid type: null, expected a boolean"},
             {R"("words")", "invalid type: string, expected struct SearchQuery"},
         }) {
        auto r = search_query_from_json(json::parse(c.json), "search_query");
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().text, prefix + c.reason) << c.json;
    }
}
