// The compose window commands against a recording shell: who may call what,
// the hand-off, the window's build, events and the attachment dialogs.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <fstream>

#include "app/compose/outgoing.h"
#include "platform/quarantine.h"
#include "tests/unit/compose_cmd/fake_shell.h"

using nlohmann::json;
using ovelta_lib::Outcome;
namespace fs = std::filesystem;

namespace {

class ComposeWindows : public compose_test::AppFixture {
protected:
    Outcome open(const std::string& id, const std::string& state = "s", const std::string& title = "T") {
        return call("main", "compose_open", {{"id", id}, {"title", title}, {"state", state}});
    }
};

const Outcome kNull = Outcome::ok(nullptr);

}  // namespace

TEST_F(ComposeWindows, OpenBuildsTheWindowAndHandsOverOnce) {
    ASSERT_EQ(open("a1", "state-a", "  Re:\tHello  "), kNull);
    ASSERT_EQ(shell_->created.size(), 1u);
    const auto& spec = shell_->created[0];
    EXPECT_EQ(spec.label, "compose-a1");
    EXPECT_EQ(spec.page, "index.html?compose=a1");
    EXPECT_EQ(spec.title, "Re: Hello");
    EXPECT_EQ(std::tie(spec.width, spec.height, spec.min_width, spec.min_height), std::make_tuple(900, 760, 560, 420));
    EXPECT_FALSE(spec.position) << "the first compose window is centred";
    EXPECT_FALSE(spec.drag_and_drop);

    ASSERT_EQ(open("b2", "state-b", " "), kNull);
    EXPECT_EQ(shell_->created[1].position, std::make_optional(std::make_pair(148, 108)));
    EXPECT_EQ(shell_->created[1].title, "Ostrel Mail");

    EXPECT_EQ(call("compose-a1", "compose_take", {{"id", "b2"}}),
              error("forbidden", "A message window can only take its own message"));
    EXPECT_EQ(call("main", "compose_take", {{"id", "a1"}}), error("forbidden", "Only a message window can do this"));
    EXPECT_EQ(call("compose-a1", "compose_take", {{"id", "a1"}}), Outcome::ok("state-a"));
    EXPECT_EQ(call("compose-a1", "compose_take", {{"id", "a1"}}), kNull);
    EXPECT_EQ(call("compose-b2", "compose_take", {{"id", "b2"}}), Outcome::ok("state-b"));

    // Open again: only the focus request, whatever the state.
    ASSERT_EQ(open("a1", std::string(64 * 1024 * 1024 + 1, 'x')), kNull);
    EXPECT_EQ(shell_->created.size(), 2u);
    EXPECT_EQ(shell_->ops.back(), "focus compose-a1");
}

TEST_F(ComposeWindows, OpenRefusals) {
    EXPECT_EQ(call_past_acl("compose-a", "compose_open", {{"id", "x"}, {"title", ""}, {"state", ""}}),
              error("forbidden", "Only the main window can do this"));
    for (std::string bad : {std::string(), std::string(65, 'a'), std::string("a.b"), std::string("a b"),
                            std::string("a/b"), std::string("\xD8\xB3")})
        EXPECT_EQ(open(bad), error("badRequest", "Not a message id")) << bad;
    EXPECT_EQ(call("main", "compose_open", {{"id", "x"}, {"title", "t"}}),
              Outcome::rejected("invalid args `state` for command `compose_open`: command compose_open missing "
                                "required key state"));
    EXPECT_EQ(open(std::string(64, 'z'), std::string(64 * 1024 * 1024, 's')), kNull) << "64 MiB exactly is taken";
    EXPECT_EQ(open("big", std::string(64 * 1024 * 1024 + 1, 's')),
              error("tooLarge", "The message is too large to move to a new window"));
    EXPECT_TRUE(shell_->created.size() == 1);

    shell_->fail_create = "no display";
    EXPECT_EQ(open("broken"), error("app", "no display"));
    auto handoffs = app_->states.try_get<ovelta_lib::state::ComposeHandoffs>();
    EXPECT_EQ(handoffs->handoffs.count("broken"), 0u) << "a failed build leaves no text behind";
}

TEST_F(ComposeWindows, ThirtyTwoWaitingTextsAtMost) {
    for (int i = 0; i < 32; ++i) ASSERT_EQ(open("w" + std::to_string(i)), kNull);
    EXPECT_EQ(open("w32"), error("busy", "Too many windows are opening at once"));
    EXPECT_EQ(shell_->created.size(), 32u);
    ASSERT_EQ(call("compose-w0", "compose_take", {{"id", "w0"}}), Outcome::ok("s"));
    EXPECT_EQ(open("w32"), kNull);
    EXPECT_EQ(shell_->created.back().position, std::make_optional(std::make_pair(400, 360)));
}

TEST_F(ComposeWindows, ClosingDropsTheTextAndTellsTheMainWindow) {
    ASSERT_EQ(open("c"), kNull);
    ASSERT_EQ(call("compose-c", "compose_close"), kNull);
    EXPECT_FALSE(shell_->has_window("compose-c"));
    ASSERT_FALSE(shell_->emitted.empty());
    EXPECT_EQ(shell_->emitted.back().label, "main");
    EXPECT_EQ(shell_->emitted.back().event, "compose-closed");
    EXPECT_EQ(shell_->emitted.back().payload, "c");
    auto handoffs = app_->states.try_get<ovelta_lib::state::ComposeHandoffs>();
    EXPECT_TRUE(handoffs->handoffs.empty());
    EXPECT_EQ(call("main", "compose_close"), error("forbidden", "Only a message window can do this"));
}

TEST_F(ComposeWindows, NotifyTitleFocusAndCloseRequests) {
    shell_->windows.insert("compose-a");
    EXPECT_EQ(call("main", "compose_notify", {{"event", 1}}), error("forbidden", "Only a message window can do this"));
    EXPECT_TRUE(shell_->emitted.empty());
    ASSERT_EQ(call("compose-a", "compose_notify", {{"event", json::parse(R"({"b": 1, "a": [true]})")}}), kNull);
    EXPECT_EQ(shell_->emitted.back().payload.dump(), R"({"id":"a","event":{"a":[true],"b":1}})");
    ASSERT_EQ(call("compose-a", "compose_notify", {{"event", nullptr}}), kNull);

    // The compact text may be 16,384 bytes, not one more.
    std::string pad(16384 - 2, 'x');
    EXPECT_EQ(call("compose-a", "compose_notify", {{"event", pad}}), kNull);
    EXPECT_EQ(call("compose-a", "compose_notify", {{"event", pad + "x"}}),
              error("tooLarge", "The message window's report is too large"));

    ASSERT_EQ(call("compose-a", "compose_set_title", {{"title", "one\n\ntwo"}}), kNull);
    EXPECT_EQ(shell_->ops.back(), "title[one two] compose-a");

    EXPECT_EQ(call_past_acl("compose-a", "compose_focus", {{"id", "a"}}), error("forbidden", "Only the main window can do this"));
    EXPECT_EQ(call("main", "compose_focus", {{"id", "a.b"}}), error("badRequest", "Not a message id"));
    EXPECT_EQ(call("main", "compose_focus", {{"id", "zz"}}), error("notFound", "The message window is not open"));
    ASSERT_EQ(call("main", "compose_focus", {{"id", "a"}}), kNull);
    EXPECT_EQ(shell_->ops.back(), "present compose-a");

    shell_->emitted.clear();
    shell_->windows.insert("compose-b");
    shell_->windows.insert("compose-c");
    EXPECT_EQ(call_past_acl("compose-a", "compose_request_close"), error("forbidden", "Only the main window can do this"));
    ASSERT_EQ(call("main", "compose_request_close"), kNull);
    ASSERT_EQ(shell_->emitted.size(), 3u);
    for (const auto& e : shell_->emitted) {
        EXPECT_EQ(e.event, "compose-close-request");
        EXPECT_TRUE(e.payload.is_null());
    }
}

TEST_F(ComposeWindows, PickAttachmentsRowsAndRemembersPaths) {
    fs::path a = dir_ / "Report.PDF", b = dir_ / "notes.txt";
    std::ofstream(a) << "12345";
    std::ofstream(b) << "1";
    shell_->open_answers.push_back(std::optional<std::vector<fs::path>>());
    EXPECT_EQ(call("compose-x", "pick_attachments"), Outcome::ok(nlohmann::ordered_json::array()));

    shell_->open_answers.push_back(std::optional<std::vector<fs::path>>({a, dir_ / "gone.png", b}));
    auto rows = call("compose-x", "pick_attachments");
    ASSERT_EQ(rows.kind, Outcome::Kind::Ok);
    ASSERT_EQ(rows.value.size(), 3u);
    EXPECT_EQ(rows.value[0].dump(),
              R"({"filename":"Report.PDF","mimeType":"application/pdf","size":5,"path":")" + a.string() + R"("})");
    EXPECT_EQ(rows.value[1]["size"], 0) << "a file gone before it was measured still gives a row";
    EXPECT_EQ(rows.value[1]["mimeType"], "image/png");
    EXPECT_EQ(rows.value[2]["filename"], "notes.txt");
    EXPECT_TRUE(ovelta_lib::compose::was_picked_attachment(*app_, a.string()));
    EXPECT_FALSE(ovelta_lib::compose::was_picked_attachment(*app_, (dir_ / "other").string()));

    shell_->open_answers.push_back(ovelta_lib::shell_error("no display"));
    EXPECT_EQ(call("main", "pick_attachments"), error("app", "no display"));
}
