#include "app/shell/setup.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <stdlib.h>

#include <fstream>

#include "app/state/state.h"
#include "core/log.h"

using namespace ovelta_lib;
namespace fs = std::filesystem;

TEST(ServerUrl, FromTheEnvironmentValue) {
    struct Case {
        std::optional<std::string_view> value;
        std::string url;
        bool refused;
    };
    const std::string not_utf8 = "https://\xff.example/";
    const Case cases[] = {
        {std::nullopt, std::string(setup::kDefaultServerUrl), false},
        {not_utf8, std::string(setup::kDefaultServerUrl), false},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", false},
        {"https://svc.example.com///", "https://svc.example.com", false},
        {"https://svc.example.com/a/b/", "https://svc.example.com/a/b", false},
        {"HTTPS://Svc.Example.com", "HTTPS://Svc.Example.com", false},
        {"http://localhost:9000", "http://localhost:9000", false},
        {"http://[::1]:9000/", "http://[::1]:9000", false},
        {" https://svc.example.com", " https://svc.example.com", true},  // kept as given, not trimmed
        {"", "", true},
        {"///", "", true},
        {"http://svc.example.com", "http://svc.example.com", true},
        {"http://127.0.0.1.evil.example", "http://127.0.0.1.evil.example", true},
        {"http://127.0.0.1@evil.example/", "http://127.0.0.1@evil.example", true},
        {"http://localhost:80@evil.example", "http://localhost:80@evil.example", true},
        {"http://localhost:x", "http://localhost:x", true},
        {"https://", "https:", true},
        {"ftp://svc.example.com", "ftp://svc.example.com", true},
        {"svc.example.com", "svc.example.com", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::string(*c.value) : "(absent)");
        auto got = setup::server_url_from(c.value);
        EXPECT_EQ(got.url, c.url);
        EXPECT_EQ(got.refusal.has_value(), c.refused);
    }
}

namespace {

class SetupHook : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ostrel-setup-XXXXXX";
        dir_ = fs::path(mkdtemp(tmpl)) / "data";
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        sink_->set_pattern("%l %n %v");
        pevo_core::log::add_sink(sink_);
    }
    void TearDown() override {
        pevo_core::log::remove_sink(sink_);
        if (app_) app_->runtime->stop();
        unsetenv("PEVO_SERVER_URL");
        fs::remove_all(dir_.parent_path());
    }
    App& setup() {
        auto made = setup::setup_app(nullptr, {dir_});
        EXPECT_TRUE(made.has_value());
        app_ = std::move(made).value();
        return *app_;
    }
    std::vector<std::string> errors() {
        std::vector<std::string> out;
        for (auto& l : sink_->last_formatted())
            if (l.starts_with("error ")) out.push_back(l);
        return out;
    }

    fs::path dir_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<App> app_;
};

}  // namespace

TEST_F(SetupHook, RegistersEveryManagedState) {
    App& app = setup();
    auto state = state::try_app_state(app);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->store->data_dir, dir_);
    EXPECT_TRUE(fs::exists(dir_ / "device-id"));
    EXPECT_EQ(state->http_client->user_agent, "OstrelMail/0.1.0");
    EXPECT_TRUE(app.states.try_get<state::PrintDocuments>());
    EXPECT_TRUE(app.states.try_get<state::ComposeHandoffs>());
    auto job = app.states.try_get<state::JobSlot>();
    ASSERT_TRUE(job);
    EXPECT_FALSE(job->running);
    EXPECT_FALSE(job->cancel_requested);

    // Pictures and mail files are two states: a path picked in one is not in the other.
    auto pictures = app.states.try_get<state::PickedPictures>();
    auto mail = app.states.try_get<state::PickedMailFiles>();
    ASSERT_TRUE(pictures && mail);
    EXPECT_NE(static_cast<void*>(pictures.get()), static_cast<void*>(mail.get()));
    EXPECT_TRUE(mail->picked.empty());

    // The registry keeps the first value of a type.
    EXPECT_FALSE(app.states.manage(std::make_shared<state::JobSlot>()));
    EXPECT_EQ(app.states.try_get<state::JobSlot>(), job);
}

TEST_F(SetupHook, ServerUrlAbsentOrTrusted) {
    {
        auto state = state::try_app_state(setup());
        EXPECT_EQ(state::provider_base_url(*state).value(), setup::kDefaultServerUrl);
    }
    app_->runtime->stop();
    setenv("PEVO_SERVER_URL", "http://127.0.0.1:5000//", 1);
    auto state = state::try_app_state(setup());
    EXPECT_EQ(state::provider_base_url(*state).value(), "http://127.0.0.1:5000");
    EXPECT_TRUE(errors().empty());
}

TEST_F(SetupHook, UntrustedServerUrlIsOneErrorAndAServerFailure) {
    setenv("PEVO_SERVER_URL", "http://user:secret@provider.example/", 1);
    auto state = state::try_app_state(setup());
    auto base = state::provider_base_url(*state);
    ASSERT_FALSE(base);
    EXPECT_EQ(base.error().code, "server");
    EXPECT_EQ(base.error().message,
              "The provider service address in PEVO_SERVER_URL is not used: plain http is allowed only to this "
              "computer, use https");
    auto logged = errors();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "error ovelta_lib::setup " + base.error().message + "\n");
    EXPECT_EQ(logged[0].find("secret"), std::string::npos);
}
