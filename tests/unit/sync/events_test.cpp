// The "mail-event" payloads: every key present, null where a value is
// missing, and the keys of every object in ascending byte order.
#include "app/sync/mail_events.h"

#include <gtest/gtest.h>

using namespace ovelta_lib::background;
using nlohmann::ordered_json;

namespace {

// Whether every object in the value has its keys in ascending byte order.
bool keys_sorted(const ordered_json& v) {
    if (v.is_array()) {
        for (const auto& e : v)
            if (!keys_sorted(e)) return false;
        return true;
    }
    if (!v.is_object()) return true;
    std::string last;
    bool first = true;
    for (const auto& [k, e] : v.items()) {
        if (!first && !(last < k)) return false;
        first = false;
        last = k;
        if (!keys_sorted(e)) return false;
    }
    return true;
}

pevo_core::MessageSummary plain_message() {
    pevo_core::MessageSummary m;
    m.folder = "INBOX";
    m.uid = 7;
    m.subject = "Hello";
    m.date = "2025-06-03T10:00:00+00:00";
    m.preview = "Hi";
    m.flags.keywords = {"$Pinned"};
    m.size = 321;
    return m;
}

}  // namespace

TEST(MailEvents, EachTypeHasItsKeysInByteOrder) {
    std::vector<pevo_core::MessageSummary> two = {plain_message(), plain_message()};
    two[1].uid = 8;
    two[1].from = pevo_core::Address{std::nullopt, "a@x.test"};
    struct Case {
        MailEvent event;
        const char* text;
    } cases[] = {
        {folder_changed_event("acc", "INBOX"), R"({"accountId":"acc","folder":"INBOX","type":"folderChanged"})"},
        {sync_state_event("acc", "idle", std::nullopt), R"({"accountId":"acc","error":null,"state":"idle","type":"syncState"})"},
        {sync_state_event("acc", "error", std::string("auth")),
         R"({"accountId":"acc","error":"auth","state":"error","type":"syncState"})"},
        {scheduled_sent_event("acc", ""), R"({"accountId":"acc","subject":"","type":"scheduledSent"})"},
        {scheduled_failed_event("acc", "Report", "smtp", "permanent error (550): no"),
         R"({"accountId":"acc","error":"smtp","message":"permanent error (550): no","subject":"Report","type":"scheduledFailed"})"},
        {account_removed_event("acc"), R"({"accountId":"acc","reason":"blocked","type":"accountRemoved"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.event.dump(), c.text);

    MailEvent news = new_mail_event("acc", two);
    EXPECT_TRUE(keys_sorted(news)) << news.dump();
    std::vector<std::string> top;
    for (const auto& [k, v] : news.items()) top.push_back(k);
    EXPECT_EQ(top, (std::vector<std::string>{"accountId", "folder", "messages", "type"}));
    ASSERT_EQ(news["messages"].size(), 2u);
    EXPECT_EQ(news["messages"][0]["uid"], 7) << "fetch order is kept";
    EXPECT_EQ(news["messages"][1]["uid"], 8);
    const auto& m = news["messages"][0];
    EXPECT_EQ(m.size(), 18u) << "every summary key";
    EXPECT_TRUE(m["from"].is_null());
    EXPECT_TRUE(m["smime"].is_null());
    EXPECT_TRUE(m["messageId"].is_null());
    EXPECT_TRUE(m["sendAt"].is_null());
    EXPECT_EQ(m["importance"], "normal");
    EXPECT_EQ(m["flags"].dump(),
              R"({"answered":false,"draft":false,"flagged":false,"forwarded":false,"keywords":["$Pinned"],"mdnSent":false,"seen":false})");
    EXPECT_EQ(news["messages"][1]["from"].dump(), R"({"email":"a@x.test","name":null})");
}

TEST(MailEvents, SortedKeysOrdersBytesNotLettersAndKeepsArrays) {
    ordered_json v = ordered_json::object();
    v["b"] = 1;
    v["B"] = 2;
    v["\xc3\xa9"] = 3;  // U+00E9 sorts after every ASCII key
    v["a"] = ordered_json::array({ordered_json{{"z", 1}, {"y", 2}}, 3, ordered_json{{"k", ordered_json{{"q", 1}, {"p", 2}}}}});
    EXPECT_EQ(sorted_keys(v).dump(), "{\"B\":2,\"a\":[{\"y\":2,\"z\":1},3,{\"k\":{\"p\":2,\"q\":1}}],\"b\":1,\"\xc3\xa9\":3}");
}
