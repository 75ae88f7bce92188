#include "app/base/args.h"

#include <gtest/gtest.h>

using ovelta_lib::commands::ArgError;
using ovelta_lib::commands::Args;
using nlohmann::json;

namespace {

std::string refusal(std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `list_messages`: " + std::string(reason);
}

}  // namespace

TEST(Args, MissingRequiredKey) {
    json args = {{"accountId", "a"}};
    Args a("list_messages", args);
    EXPECT_EQ(a.text("accountId").value(), "a");
    auto folder = a.text("folder");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text, refusal("folder", "command list_messages missing required key folder"));
    // Optional keys may be absent or null.
    EXPECT_EQ(a.optional_u32("beforeUid").value(), std::nullopt);
    json with_null = {{"limit", nullptr}};
    EXPECT_EQ(Args("list_messages", with_null).optional_u32("limit").value(), std::nullopt);
}

TEST(Args, ArgumentsThatAreNoObject) {
    for (const json& args : {json(), json::array({"folder"}), json("folder")}) {
        SCOPED_TRACE(args.dump());
        auto r = Args("list_messages", args).text("folder");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, refusal("folder", "command list_messages missing required key folder"));
    }
}

TEST(Args, WrongTypes) {
    json args = {
        {"n", 5},         {"neg", -1},         {"frac", 1.5},         {"whole", 5.0},    {"big", 4294967296ULL},
        {"max", 4294967295ULL}, {"s", "x"},    {"nul", nullptr},      {"list", {1, -2}}, {"strs", {"a", 3}},
        {"t", true},      {"obj", json::object()},
    };
    Args a("list_messages", args);
    struct Case {
        std::string key;
        std::optional<std::string> error;  // nothing: accepted
        std::function<std::optional<std::string>(const Args&, const std::string&)> read;
    };
    auto err = [](auto r) -> std::optional<std::string> {
        if (r) return std::nullopt;
        return r.error().text;
    };
    auto u32 = [&](const Args& x, const std::string& k) { return err(x.u32(k)); };
    auto opt_u32 = [&](const Args& x, const std::string& k) { return err(x.optional_u32(k)); };
    auto text = [&](const Args& x, const std::string& k) { return err(x.text(k)); };
    auto opt_text = [&](const Args& x, const std::string& k) { return err(x.optional_text(k)); };
    auto boolean = [&](const Args& x, const std::string& k) { return err(x.boolean(k)); };
    auto u32s = [&](const Args& x, const std::string& k) { return err(x.u32_list(k)); };
    auto texts = [&](const Args& x, const std::string& k) { return err(x.text_list(k)); };
    auto value = [&](const Args& x, const std::string& k) { return err(x.value(k)); };
    auto object = [&](const Args& x, const std::string& k) { return err(x.object(k)); };

    const Case cases[] = {
        {"n", std::nullopt, u32},
        {"max", std::nullopt, u32},
        {"neg", refusal("neg", "invalid type: integer, expected an unsigned 32-bit integer"), u32},
        {"frac", refusal("frac", "invalid type: floating point number, expected an unsigned 32-bit integer"), u32},
        {"whole", refusal("whole", "invalid type: floating point number, expected an unsigned 32-bit integer"), u32},
        {"big", refusal("big", "invalid value: integer out of range, expected an unsigned 32-bit integer"), u32},
        {"s", refusal("s", "invalid type: string, expected an unsigned 32-bit integer"), opt_u32},
        {"nul", refusal("nul", "invalid type: null, expected a string"), text},
        {"nul", std::nullopt, opt_text},
        {"n", refusal("n", "invalid type: integer, expected a string"), opt_text},
        {"s", refusal("s", "invalid type: string, expected a boolean"), boolean},
        {"t", std::nullopt, boolean},
        {"list", refusal("list", "invalid type: integer, expected an array of unsigned 32-bit integers"), u32s},
        {"strs", refusal("strs", "invalid type: integer, expected an array of strings"), texts},
        {"s", refusal("s", "invalid type: string, expected an array of strings"), texts},
        {"nul", refusal("nul", "invalid type: null, expected a value"), value},
        {"obj", std::nullopt, value},
        {"s", refusal("s", "invalid type: string, expected an object"), object},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.read(a, c.key), c.error);
    }
}

TEST(Args, RefusalNeverShowsTheValue) {
    json args = {{"password", 123456}};
    auto r = Args("add_account", args).text("password");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.find("123456"), std::string::npos);
}
