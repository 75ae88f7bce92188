#include "app/shell/router.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "app/commands/command.h"
#include "app/shell/setup.h"
#include "app/state/state.h"

using namespace ovelta_lib;
namespace fs = std::filesystem;

namespace {

// A real application over a temporary data folder, without windows.
class RouterApp : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ostrel-router-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override {
        if (app_) app_->runtime->stop();
        fs::remove_all(dir_);
    }
    void put(std::string_view name, std::string_view content) { std::ofstream(dir_ / name, std::ios::binary) << content; }
    std::shared_ptr<App> app() {
        if (!app_) {
            auto made = setup::setup_app(nullptr, {dir_});
            EXPECT_TRUE(made.has_value());
            app_ = std::move(made).value();
        }
        return app_;
    }
    // Invokes and waits for the answer, wherever it is given.
    Outcome call(std::string_view window, std::string_view cmd, nlohmann::json args = {}) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto answer = promise->get_future();
        router::invoke(app(), window, cmd, std::move(args), [promise](Outcome o) { promise->set_value(std::move(o)); });
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return answer.get();
    }

    fs::path dir_;
    std::shared_ptr<App> app_;
};

}  // namespace

TEST_F(RouterApp, RefusalTexts) {
    EXPECT_EQ(call("compose-x", "add_account"), Outcome::rejected("Command add_account not allowed by ACL"));
    EXPECT_EQ(call("compose-x", "list_folders"), Outcome::rejected("Command list_folders not allowed by ACL"));
    EXPECT_EQ(call("main", "no_such"), Outcome::rejected("Command no_such not allowed by ACL"));
    EXPECT_EQ(call("print-00", "list_accounts"), Outcome::rejected("Command list_accounts not allowed by ACL"));
    // Permitted and routed; its own reader refuses what is missing.
    EXPECT_EQ(call("main", "snooze_messages", {{"accountId", "a"}}),
              Outcome::rejected("invalid args `folder` for command `snooze_messages`: command snooze_messages "
                                "missing required key folder"));
}

TEST_F(RouterApp, UnknownNamesAreNotRouted) {
    const std::string names[] = {
        "",
        "List_accounts",
        "list_accounts ",
        "list_account",
        "compose_request_closeX",  // 22 bytes
        std::string(200, 'a'),
        std::string("list_accounts\0", 14),
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        bool answered = false;
        Reply reply = [&](Outcome) { answered = true; };
        EXPECT_FALSE(router::route_command(app(), "main", name, {}, reply));
        EXPECT_FALSE(answered);
        EXPECT_TRUE(reply);  // still the caller's, to reject with
        EXPECT_EQ(router::not_found_text(name), "Command " + name + " not found");
    }
}

TEST_F(RouterApp, CancelMailJobAnswersOnTheCallingThread) {
    auto job = app()->states.try_get<state::JobSlot>();
    ASSERT_TRUE(job);
    auto cancel = [&] {
        std::optional<Outcome> got;
        router::invoke(app(), "main", "cancel_mail_job", {}, [&](Outcome o) { got = std::move(o); });
        return got;  // set before invoke returned, or not at all
    };

    EXPECT_EQ(cancel(), Outcome::ok(nullptr));
    EXPECT_FALSE(job->cancel_requested) << "no job was running";

    job->running = true;
    EXPECT_EQ(cancel(), Outcome::ok(nullptr));
    EXPECT_TRUE(job->cancel_requested);

    EXPECT_EQ(call("compose-a", "cancel_mail_job"), Outcome::rejected("Command cancel_mail_job not allowed by ACL"));
}

TEST_F(RouterApp, ListAccountsEmpty) {
    EXPECT_EQ(call("main", "list_accounts"), Outcome::ok(nlohmann::ordered_json::array()));
}

TEST_F(RouterApp, ListAccountsShowsViewsInStoredOrder) {
    put("accounts.json", R"([
 {"id":"b-2","email":"zed@example.org","displayName":"Zed","providerId":"p1","providerName":"Example",
  "imap":{"host":"imap.example.org","port":993,"security":"tls"},
  "smtp":{"host":"smtp.example.org","port":587,"security":"starttls"},
  "color":"#8764B8","signature":"-- Z","signatures":{"z":1,"a":[true]},"categories":[]},
 {"id":"a-1","email":"amy@example.org","displayName":"","providerId":"p1","providerName":"Example",
  "imap":{"host":"localhost","port":143,"security":"plain"},
  "smtp":{"host":"localhost","port":25,"security":"plain"},
  "color":"#0F6CBD"}
])");
    // From a compose window too: its form shows the sending account.
    Outcome got = call("compose-q", "list_accounts", {{"ignored", 1}});
    ASSERT_EQ(got.kind, Outcome::Kind::Ok);
    EXPECT_EQ(got.value.dump(),
              R"([{"id":"b-2","email":"zed@example.org","displayName":"Zed","providerName":"Example",)"
              R"("color":"#8764B8","signature":"-- Z","signatures":{"a":[true],"z":1},"templates":null,)"
              R"("categories":[]},)"
              R"({"id":"a-1","email":"amy@example.org","displayName":"","providerName":"Example",)"
              R"("color":"#0F6CBD","signature":"","signatures":null,"templates":null,"categories":null}])");
}

TEST_F(RouterApp, ManyCallsAllAnswered) {
    constexpr int kCalls = 64;
    std::vector<std::future<Outcome>> answers;
    for (int i = 0; i < kCalls; ++i) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        answers.push_back(promise->get_future());
        router::invoke(app(), "main", "list_accounts", {}, [promise](Outcome o) { promise->set_value(std::move(o)); });
    }
    for (auto& a : answers) {
        ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(a.get(), Outcome::ok(nlohmann::ordered_json::array()));
    }
}

namespace {

boost::asio::awaitable<Outcome> dies() {
    throw std::runtime_error("broken invariant");
    co_return Outcome::ok(nullptr);
}

}  // namespace

TEST_F(RouterApp, ATaskThatDiesStillAnswersOnce) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answer = promise->get_future();
    commands::start_task(*app(), dies(), [promise](Outcome o) { promise->set_value(std::move(o)); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), Outcome::error({"io", "background task failed"}));
}

TEST(CallArgs, ARepeatedMemberIsFoundAtAnyDepthExceptWhereItsCommandReadsIt) {
    auto read = [](std::string_view command, std::string_view text) {
        auto node = pevo_core::strict_json::parse(text);
        EXPECT_TRUE(node) << text;
        return router::read_call_args(command, node ? &*node : nullptr);
    };
    using Repeated = std::optional<std::pair<std::string, std::string>>;
    struct Case {
        const char* command;
        const char* text;
        Repeated repeated;
    } cases[] = {
        {"update_account", R"({"accountId":"a","patch":{"color":"#111111","color":"#222222"}})", Repeated{{"patch", "color"}}},
        {"update_account", R"({"accountId":"a","patch":{"templates":[{"x":{"k":1,"k":2}}]}})", Repeated{{"patch", "k"}}},
        {"update_account", R"({"accountId":"a","accountId":"b","patch":{}})", Repeated{{"accountId", "accountId"}}},
        {"update_account", R"({"accountId":"a","patch":{"color":"#111111"},"other":{"k":1,"k":2}})", Repeated{{"other", "k"}}},
        {"update_account", R"({"accountId":"a","patch":{"templates":[{"k":1},{"k":2}]}})", std::nullopt},
        // The rules document keeps its repetitions for its own reader; the
        // rest of the call does not.
        {"save_mail_rules", R"({"accountId":"a","rules":[{"name":"x","name":"y"}]})", std::nullopt},
        {"save_mail_rules", R"({"accountId":"a","rules":[],"rules":[]})", Repeated{{"rules", "rules"}}},
        {"save_mail_rules", R"({"accountId":"a","extra":{"k":1,"k":2},"rules":[]})", Repeated{{"extra", "k"}}},
        {"get_mail_rules", R"({"accountId":"a","rules":[{"name":"x","name":"y"}]})", Repeated{{"rules", "name"}}},
        // The compose event is the interface's: a repeated key keeps its last value.
        {"compose_notify", R"({"event":{"k":1,"k":2}})", std::nullopt},
        {"compose_notify", R"({"event":{},"other":{"k":1,"k":2}})", Repeated{{"other", "k"}}},
        // A command that lets no argument through, and a name that is no
        // command, are read strictly, an empty key too.
        {"save_mail_rules", R"({"":{"k":1,"k":2},"rules":[]})", Repeated{{"", "k"}}},
        {"no_such_command", R"({"rules":[{"name":"x","name":"y"}]})", Repeated{{"rules", "name"}}},
        {"no_such_command", R"({"event":{"k":1,"k":2}})", Repeated{{"event", "k"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.command, c.text).repeated, c.repeated) << c.command << " " << c.text;

    auto rules = read("save_mail_rules", R"({"accountId":"a","rules":[{"name":"x", "name":"y","n":1.50}]})");
    ASSERT_EQ(rules.raw.count("rules"), 1u);
    EXPECT_EQ(rules.raw.at("rules"), R"([{"name":"x","name":"y","n":1.50}])") << "every member, in order";
    EXPECT_EQ(rules.value["accountId"], "a");
    EXPECT_TRUE(read("update_account", R"({"accountId":"a","rules":[]})").raw.empty());
    EXPECT_TRUE(router::read_call_args("list_accounts", nullptr).value.is_null());
    EXPECT_EQ(read("compose_notify", R"({"event":{"k":1,"k":2}})").value["event"]["k"], 2);
}

TEST_F(RouterApp, ARepeatedMemberRefusesTheCallAfterThePermissionCheck) {
    auto invoke = [&](std::string_view window, std::string_view cmd, std::string_view text) {
        auto node = pevo_core::strict_json::parse(text);
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto answer = promise->get_future();
        router::invoke_read(app(), window, cmd, router::read_call_args(cmd, &*node),
                            [promise](Outcome o) { promise->set_value(std::move(o)); });
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return answer.get();
    };
    const char* patch = R"({"accountId":"a","patch":{"color":"#111111","color":"#222222"}})";
    EXPECT_EQ(invoke("main", "update_account", patch),
              Outcome::rejected("invalid args `patch` for command `update_account`: duplicate field `color`"));
    EXPECT_EQ(invoke("compose-x", "update_account", patch),
              Outcome::rejected("Command update_account not allowed by ACL"));
    // The rules keep their repetition for the command's own reader: the call
    // is not refused by the channel and reaches the command.
    EXPECT_EQ(invoke("main", "save_mail_rules", R"({"accountId":"a","rules":{"rules":[{"name":"x","name":"y"}]}})").value,
              nlohmann::ordered_json({{"code", "notFound"}, {"message", "Unknown account"}}));
    EXPECT_EQ(invoke("main", "update_account", R"({"accountId":"a","patch":{"color":"#111111"}})").value,
              nlohmann::ordered_json({{"code", "notFound"}, {"message", "Unknown account"}}));
}
