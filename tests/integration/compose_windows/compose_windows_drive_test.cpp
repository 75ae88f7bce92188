// Compose windows through scripts/drive: the window permissions in front of
// the commands, the window the stand-in shell is asked to build, the hand-off
// and the events that reach the main window.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/integration/compose_cmd/step_drive.h"
#include "tests/integration/drive/drive_client.h"

#include <fstream>

using ostrel_test::drive_line;
using ostrel_test::run_drive;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Gives each test a directory of its own under /tmp, so the data of one run never meets that of
// another, and removes the whole tree afterwards. Only root_ is created here; the data folder
// below it is just a path handed to the driver.
class ComposeDrive : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a string literal.
        char tmpl[] = "/tmp/ostrel-compose-drive-XXXXXX";
        root_ = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

}  // namespace

// Follows message m1 through its whole life: the main window opens it, its own window takes the
// state, reports an event, renames itself and closes, and a last focus finds it gone.
TEST_F(ComposeDrive, OpenTakeNotifyAndClose) {
    // One line at a time: the stand-in counts a window as open from the
    // first line that names it, so the open must be answered first.
    std::vector<std::string> input = {
        drive_line("main", "compose_open", {{"id", "m1"}, {"title", "Re:  news"}, {"state", "{\"draft\":1}"}}),
        drive_line("compose-m1", "compose_take", {{"id", "m1"}}),
        drive_line("compose-m1", "compose_take", {{"id", "m1"}}),
        drive_line("compose-m1", "compose_notify", {{"event", {{"type", "saved"}}}}),
        drive_line("compose-m1", "compose_set_title", {{"title", "\tDraft\n"}}),
        drive_line("main", "compose_focus", {{"id", "m1"}}),
        drive_line("main", "compose_request_close"),
        drive_line("compose-m1", "compose_close"),
        // Answered after the window's destruction has been reported.
        drive_line("main", "compose_focus", {{"id", "m1"}})};
    // run_drive_in_steps has no default for the dialog script, so an empty list is given.
    fs::path dialogs = root_ / "dialogs.json";
    std::ofstream(dialogs) << "[]";
    auto lines = ostrel_test::run_drive_in_steps(root_ / "data", input, dialogs);
    std::vector<ordered_json> answers;
    std::string output;
    // The transcript mixes answers with shell and event lines. The text of all of them goes into
    // output for the searches below, the ok and error lines also into answers. A rejected line is
    // not counted, so a refusal by the permissions leaves fewer than nine answers.
    for (const auto& l : lines) {
        output += l.dump() + "\n";
        if (l.contains("ok") || l.contains("error")) answers.push_back(l);
    }
    ASSERT_EQ(answers.size(), 9u) << output;
    EXPECT_EQ(answers[0], ordered_json({{"ok", nullptr}}));
    EXPECT_EQ(answers[1], ordered_json({{"ok", "{\"draft\":1}"}}));
    EXPECT_EQ(answers[2], ordered_json({{"ok", nullptr}})) << "handed out once";
    // Answers 3 to 7 belong to notify, set_title, focus, request_close and close, which succeed
    // without a value.
    for (size_t i = 3; i < 8; ++i) EXPECT_EQ(answers[i], ordered_json({{"ok", nullptr}})) << i;
    EXPECT_EQ(answers[8]["error"]["message"], "The message window is not open");
    // The search is on text, so the keys of an expected line must stand in the order the driver
    // wrote them; ordered_json keeps that order through parsing and dump.
    auto has_line = [&](const std::string& text) { return output.find(text) != std::string::npos; };
    // The title went in with two spaces after the colon and is expected with one. In the same way
    // "\tDraft\n" is expected below as "Draft".
    EXPECT_TRUE(has_line(R"({"shell":"create_window","window":"compose-m1","page":"index.html?compose=m1",)"
                         R"("title":"Re: news","width":900,"height":760,"minWidth":560,"minHeight":420})"))
        << output;
    // compose_notify was given only the event. The id m1 is not among its arguments, so it has to
    // come from the calling window, compose-m1.
    EXPECT_TRUE(has_line(R"({"event":"compose-event","window":"main","payload":{"id":"m1","event":{"type":"saved"}}})"));
    EXPECT_TRUE(has_line(R"({"shell":"set_window_title","window":"compose-m1","title":"Draft"})"));
    EXPECT_TRUE(has_line(R"({"shell":"present_window","window":"compose-m1"})"));
    EXPECT_TRUE(has_line(R"({"event":"compose-close-request","window":"compose-m1","payload":null})"));
    EXPECT_TRUE(has_line(R"({"shell":"destroy_window","window":"compose-m1"})"));
    EXPECT_TRUE(has_line(R"({"event":"compose-closed","window":"main","payload":"m1"})")) << output;
}

// Tells apart the two places that can refuse: a "rejected" line comes from the window permissions
// before the command runs, an "error" line from the command itself. No line depends on the effect
// of an earlier one, so they can go in as one batch.
TEST_F(ComposeDrive, WindowClassesAndCallerChecks) {
    std::string input =
        drive_line("compose-a", "compose_open", {{"id", "x"}, {"title", ""}, {"state", ""}}) +
        drive_line("compose-a", "compose_focus", {{"id", "a"}}) +
        drive_line("compose-a", "compose_request_close") +
        drive_line("compose-a", "open_attachment", {{"accountId", "x"}}) +
        drive_line("compose-a", "send_read_receipt", {{"accountId", "x"}}) +
        drive_line("print-00ff", "compose_take", {{"id", "a"}}) +
        drive_line("main", "compose_take", {{"id", "a"}}) +
        drive_line("main", "compose_notify", {{"event", 1}}) +
        drive_line("compose-a", "compose_take", {{"id", "b"}}) +
        drive_line("compose-a", "smtp_limits", {{"accountId", "none"}}) +
        drive_line("main", "compose_focus", {{"id", "nope"}});
    auto run = run_drive(root_ / "data", input);
    ASSERT_EQ(run.exit_status, 0);
    auto a = run.answers();
    ASSERT_EQ(a.size(), 11u) << run.output;
    EXPECT_EQ(a[0]["rejected"], "Command compose_open not allowed by ACL");
    EXPECT_EQ(a[1]["rejected"], "Command compose_focus not allowed by ACL");
    EXPECT_EQ(a[2]["rejected"], "Command compose_request_close not allowed by ACL");
    EXPECT_EQ(a[3]["rejected"], "Command open_attachment not allowed by ACL");
    EXPECT_EQ(a[4]["rejected"], "Command send_read_receipt not allowed by ACL");
    EXPECT_EQ(a[5]["rejected"], "Command compose_take not allowed by ACL");
    // The main window is permitted to call compose_take and compose_notify, but the commands then
    // refuse a caller that is not a message window.
    EXPECT_EQ(a[6]["error"]["message"], "Only a message window can do this");
    EXPECT_EQ(a[7]["error"]["message"], "Only a message window can do this");
    // Window compose-a asks for message b; the part of the window name after "compose-" has to
    // match the id.
    EXPECT_EQ(a[8]["error"]["message"], "A message window can only take its own message");
    EXPECT_EQ(a[9]["error"]["message"], "Unknown account") << "smtp_limits is open to compose windows";
    EXPECT_EQ(a[10]["error"]["message"], "The message window is not open");
    // Searches the raw output, because answers() would leave event lines out.
    EXPECT_EQ(run.output.find("\"event\""), std::string::npos) << "nothing was sent";
}
