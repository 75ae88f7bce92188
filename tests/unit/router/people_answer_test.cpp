// list_contacts writes its answer as text straight from the records; the page
// must get the very bytes that writing the list as JSON values gives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app/shell/router.h"
#include "app/shell/setup.h"
#include "app/state/state.h"
#include "app/store/contacts.h"
#include "tests/support/temp_folder.h"

using namespace ovelta_lib;
using nlohmann::ordered_json;

namespace {

class ContactAnswers : public ostrel_test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        auto made = setup::setup_app(nullptr, {dir_});
        ASSERT_TRUE(made.has_value());
        app_ = std::move(made).value();
    }
    void TearDown() override {
        if (app_) app_->runtime->stop();
        contacts::wait_until_written();
        TempFolderTest::TearDown();
    }
    store::Store& store() { return *app_->states.try_get<state::AppState>()->store; }

    // Records put straight into memory: texts that are not UTF-8 never pass
    // the file's reader, but a record may still come to hold one.
    void hold(const std::vector<store::Contact>& records) {
        store().contacts.write([&](contacts::ContactMap& m) {
            m.clear();
            for (size_t i = 0; i < records.size(); ++i) m["key" + std::to_string(i)] = records[i];
        });
    }

    Outcome list(const ordered_json& query) {
        std::promise<Outcome> done;
        auto answer = done.get_future();
        router::invoke(app_, "main", "list_contacts", {{"query", query}},
                       [&done](Outcome o) { done.set_value(std::move(o)); });
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return answer.get();
    }

    // The list as values, written the way the channel writes every answer.
    std::string as_values(const ordered_json& query) {
        std::optional<std::string> q;
        if (query.is_string()) q = query.get<std::string>();
        ordered_json out = ordered_json::array();
        for (const auto& c : contacts::matching_contacts(store(), q)) {
            ordered_json o = ordered_json::object();
            o["email"] = c.email;
            o["name"] = c.name ? ordered_json(*c.name) : ordered_json(nullptr);
            o["count"] = c.count;
            o["lastUsed"] = c.last_used;
            out.push_back(std::move(o));
        }
        return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    std::shared_ptr<App> app_;
};

struct Case {
    const char* what;
    std::vector<store::Contact> records;
    std::vector<ordered_json> queries;
};

const ordered_json kEveryone = nullptr;

}  // namespace

TEST_F(ContactAnswers, TextIsWhatTheValuesWouldBe) {
    const std::string t = "2026-03-01T10:00:00+00:00";
    const std::vector<Case> cases = {
        {"nothing held", {}, {kEveryone, "a"}},
        {"plain",
         {{"ann@x.test", "Ann Lee", 3, t},
          {"bob@x.test", std::nullopt, 0, ""},
          {"top@x.test", "Top", 4294967295u, "2027-01-01T00:00:00.123456789+00:00"}},
         {kEveryone, "a", " ANN ", "nobody here"}},
        {"escaped",
         {{"q\"uote@x.test", "Say \"hi\" \\ back/slash", 1, t},
          {"ctl@x.test", "tab\there\nline\rret\bbs\fff \x01\x1f\x7f", 2, "t\"\\"},
          {"nul@x.test", std::string("before\0after", 12), 1, t},
          {"sep@x.test", "line\u2028para\u2029", 1, t}},
         {kEveryone, "\"", "tab"}},
        {"beyond ASCII",
         {{"laila@x.test", "ليلى الأحمد", 5, t},
          {"lena@x.test", "Лена Петрова", 5, t},
          {"chen@x.test", "陈静", 2, t},
          {"zoe@x.test", "Zoë 🙂 Ünal", 2, t},
          {"émile@exämple.test", "Émile", 1, t},
          {"rep@x.test", "already \xEF\xBF\xBD replaced", 1, t}},
         {kEveryone, "ÜNAL", "петрова", "é"}},
        {"not UTF-8",
         {{"ff@x.test", "lone \xFF byte", 1, t},
          {"cut@x.test", "cut short \xE2\x82", 1, t},
          {"long@x.test", "overlong \xC0\xAF slash", 1, t},
          {"sur@x.test", "surrogate \xED\xA0\x80 half", 1, t},
          {"hi\xF5@x.test", "Ünal \xF4\x90\x80\x80 beyond", 1, "2026\xFE"},
          {"mid@x.test", "ok \xC3 then \"quote\"", 1, t}},
         {kEveryone, "x.test", "ünal"}},
    };
    for (const auto& c : cases) {
        hold(c.records);
        for (const auto& q : c.queries) {
            SCOPED_TRACE(std::string(c.what) + ", query " + q.dump());
            Outcome o = list(q);
            ASSERT_EQ(o.kind, Outcome::Kind::Ok) << o.value.dump();
            EXPECT_EQ(value_text(std::move(o)), as_values(q));
        }
    }
}
