/*
 * Runs the driver on batches of input lines, each test with a fresh data folder, and compares its
 * exit status and output with what the line protocol calls for. Input is built with drive_line, or
 * written by hand where the line has to be malformed, and run_drive returns once the driver has
 * ended. The fixture only names the data folder, so a test that needs stored accounts creates it
 * and writes accounts.json before the run. Some tests compare the whole output, which also rules
 * out stray event lines; others look only at the answers.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/integration/drive/drive_client.h"

namespace fs = std::filesystem;
using ostrel_test::drive_line;
using ostrel_test::run_drive;

namespace {

// data_ is a path that does not exist yet when a test starts, so a run without further preparation
// also covers a first start. Removing root_ takes it away again.
class Drive : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ostrel-drive-XXXXXX";
        root_ = mkdtemp(tmpl);
        data_ = root_ / "data";
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_, data_;
};

}  // namespace

TEST_F(Drive, EmptyDataFolderAndTheRefusals) {
    std::string input = drive_line("main", "list_accounts") +
                        drive_line("compose-x", "add_account", {{"email", "a@b.c"}, {"password", "p"}}) +
                        drive_line("main", "no_such_command") +
                        drive_line("compose-x", "list_folders", {{"accountId", "a"}}) +
                        drive_line("print-0123456789abcdef0123456789abcdef", "list_accounts") +
                        // Permitted, and refused by its argument reader.
                        drive_line("main", "snooze_messages", {{"accountId", "a"}}) +
                        drive_line("main", "cancel_mail_job") +
                        drive_line("compose-x", "list_accounts");
    auto run = run_drive(data_, input);
    EXPECT_EQ(run.exit_status, 0);
    // The whole output is compared byte for byte, one line for each question in the same order. An
    // unknown command gets the same wording as a forbidden one. snooze_messages gets past the
    // permissions and fails on the missing folder, yet is reported as rejected too.
    EXPECT_EQ(run.output,
              "{\"ok\":[]}\n"
              "{\"rejected\":\"Command add_account not allowed by ACL\"}\n"
              "{\"rejected\":\"Command no_such_command not allowed by ACL\"}\n"
              "{\"rejected\":\"Command list_folders not allowed by ACL\"}\n"
              "{\"rejected\":\"Command list_accounts not allowed by ACL\"}\n"
              "{\"rejected\":\"invalid args `folder` for command `snooze_messages`: command snooze_messages missing required key folder\"}\n"
              "{\"ok\":null}\n"
              "{\"ok\":[]}\n");
    EXPECT_TRUE(fs::exists(data_ / "device-id")) << "the real setup hook ran on the given folder";
}

TEST_F(Drive, ListsStoredAccountsAsViews) {
    // The folder has to exist first: ofstream creates a file but not the directory above it.
    fs::create_directories(data_);
    std::ofstream(data_ / "accounts.json") << R"([
  {"id": "6f1c", "email": "sara@example.iq", "displayName": "سارة", "providerId": "p-7",
   "providerName": "Example Mail", "imap": {"host": "imap.example.iq", "port": 993, "security": "tls"},
   "smtp": {"host": "smtp.example.iq", "port": 465, "security": "tls"}, "color": "#038387",
   "signature": "", "templates": [{"name": "t", "html": "<p>x</p>"}], "categories": null}
])";
    auto run = run_drive(data_, drive_line("main", "list_accounts"));
    EXPECT_EQ(run.exit_status, 0);
    // The stored account's inbox watcher may report its state in between.
    ASSERT_EQ(run.answers().size(), 1u) << run.output;
    // The view leaves out the provider id and both server entries. It gives signatures as null
    // although the file has no such key, and the template comes back with its keys in alphabetical
    // order, html before name.
    EXPECT_EQ(run.answers()[0].dump() + "\n",
              "{\"ok\":[{\"id\":\"6f1c\",\"email\":\"sara@example.iq\",\"displayName\":\"سارة\","
              "\"providerName\":\"Example Mail\",\"color\":\"#038387\",\"signature\":\"\",\"signatures\":null,"
              "\"templates\":[{\"html\":\"<p>x</p>\",\"name\":\"t\"}],\"categories\":null}]}\n");
}

TEST_F(Drive, AnswersInInputOrder) {
    // Refusals are answered at once, list_accounts by tasks that finish
    // later: the answers still come out in the order of the questions.
    std::string input;
    std::vector<std::string> expected;
    // The three kinds take turns: i = 0 lists accounts, 1 asks for the unknown bad_1, 2 cancels, 3
    // lists again. That makes 14 lists and 13 of each other kind.
    for (int i = 0; i < 40; ++i) {
        switch (i % 3) {
            case 0:
                input += drive_line("main", "list_accounts");
                expected.push_back(R"({"ok":[]})");
                break;
            case 1:
                // The number in the name makes each refusal different, so two refusals that
                // changed places would be noticed.
                input += drive_line("main", "bad_" + std::to_string(i));
                expected.push_back(R"({"rejected":"Command bad_)" + std::to_string(i) + R"( not allowed by ACL"})");
                break;
            default:
                input += drive_line("main", "cancel_mail_job");
                expected.push_back(R"({"ok":null})");
        }
    }
    auto run = run_drive(data_, input);
    EXPECT_EQ(run.exit_status, 0);
    // Compares lines and not answers(), so an event line in between would fail the test too.
    ASSERT_EQ(run.lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(run.lines[i].dump(), expected[i]) << "line " << i;
}

TEST_F(Drive, UnreadableLinesAreAnsweredInPlace) {
    // Six lines: no JSON, a blank one, an object without a window, an array, a window that is not
    // a string, and a good one. The last shows that the driver goes on after bad input.
    std::string input = "garbage\n"
                        "\n"
                        "{\"cmd\": \"list_accounts\"}\n"
                        "[1, 2]\n"
                        "{\"window\": 1, \"cmd\": \"list_accounts\"}\n" +
                        drive_line("main", "list_accounts");
    auto run = run_drive(data_, input);
    EXPECT_EQ(run.exit_status, 0);
    auto answers = run.answers();
    ASSERT_EQ(answers.size(), 5u) << run.output;  // the blank line asks nothing
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(answers[i].contains("invalid")) << answers[i].dump();
    EXPECT_EQ(answers[4].dump(), R"({"ok":[]})");
}

// A key doubled inside the arguments is refused by the command's argument reader, which names the
// field; one doubled at the top level makes the whole line invalid. The text is written by hand
// because a JSON object built by drive_line cannot hold a key twice.
TEST_F(Drive, AKeyGivenTwiceIsRefused) {
    std::string input =
        "{\"window\":\"main\",\"cmd\":\"update_account\",\"args\":{\"accountId\":\"x\","
        "\"patch\":{\"color\":\"#111111\",\"color\":\"#222222\"}}}\n"
        "{\"window\":\"main\",\"cmd\":\"list_accounts\",\"cmd\":\"add_account\"}\n";
    auto run = run_drive(data_, input);
    EXPECT_EQ(run.exit_status, 0);
    auto answers = run.answers();
    ASSERT_EQ(answers.size(), 2u) << run.output;
    EXPECT_EQ(answers[0].dump(),
              R"({"rejected":"invalid args `patch` for command `update_account`: duplicate field `color`"})");
    EXPECT_TRUE(answers[1].contains("invalid")) << answers[1].dump();
}

TEST_F(Drive, EndsWithItsInput) {
    // A driver that did not stop at the end of its input would be killed after 30 seconds and show
    // up as status -1.
    auto run = run_drive(data_, "", std::nullopt, std::chrono::seconds(30));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, "");
}

TEST_F(Drive, RefusesBadOptions) {
    // Valid JSON, but an object where a list of dialogs is wanted. The driver must stop with
    // status 2 before answering the waiting list_accounts.
    std::ofstream(root_ / "dialogs.json") << R"({"not": "a list"})";
    auto run = run_drive(data_, drive_line("main", "list_accounts"), root_ / "dialogs.json");
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.output, "");
}
