// export_folder through scripts/drive against dovecot; the folder is filled
// and read back with the test's own IMAP client.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/integration/accounts/drive_session.h"
#include "tests/integration/mailbox/mailbox_support.h"

using namespace ostrel_test;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

class Export : public ::testing::Test {
protected:
    void SetUp() override {
        if (env("OSTREL_TEST_IMAP_PORT").empty()) GTEST_SKIP() << "run through scripts/with-test-servers";
        setenv("PEVO_SERVER_URL", "http://192.0.2.1", 1);
        account_ = std::make_unique<AccountFolder>(env("OSTREL_TEST_USER1"), env("OSTREL_TEST_PASS1"),
                                                   env("OSTREL_TEST_IMAP_PORT"));
        folder_ = "Export" + std::to_string(getpid()) + "x" + std::to_string(++n_);
        peer_.create(folder_);
        out_ = account_->root / "out";
        fs::create_directories(out_);
    }
    void TearDown() override {
        if (!folder_.empty()) peer_.remove(folder_);
        account_.reset();
    }
    // One drive run with the dialog answers; the transcript up to the last answer.
    std::vector<ordered_json> run(const json& dialogs, const std::vector<std::pair<std::string, json>>& calls) {
        fs::path script = account_->root / "dialogs.json";
        std::ofstream(script) << dialogs.dump();
        DriveSession drive(account_->data, script);
        for (auto [cmd, args] : calls) {
            args["accountId"] = account_->id;
            EXPECT_TRUE(drive.call(cmd, args, "main", std::chrono::seconds(90))) << cmd;
        }
        return drive.transcript();
    }
    static std::vector<uint32_t> progress(const std::vector<ordered_json>& lines) {
        std::vector<uint32_t> out;
        for (const auto& l : lines)
            if (l.value("event", "") == "mail-job-progress") out.push_back(l["payload"]["done"].get<uint32_t>());
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(out_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    static inline int n_ = 0;
    Peer peer_{env("OSTREL_TEST_USER1"), env("OSTREL_TEST_PASS1")};
    std::unique_ptr<AccountFolder> account_;
    std::string folder_;
    fs::path out_;
};

std::string message(int i) {
    return "From: a@example.com\r\nSubject: m" + std::to_string(i) + "\r\n\r\n" +
           (i == 2 ? ">From the quoted line\r\nFrom the start\r\n" : "body\r\n");
}

}  // namespace

// The fault: a file of the user's named like the temporary file survives an
// export that succeeds, and the result lands at the chosen path only.
TEST_F(Export, AFinishedExportWritesTheMessagesInUidOrderAndLeavesAnyPartFileAlone) {
    for (int i = 1; i <= 3; ++i) ASSERT_GT(peer_.append(folder_, message(i)), 0u);
    fs::path target = out_ / "X.mbox";
    std::ofstream(out_ / "X.mbox.part") << "partial download";
    auto lines = run(json::array({target.string()}),
                     {{"export_folder", {{"folder", folder_}, {"format", "mbox"}}}});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().dump().find("\"ok\":null") != std::string::npos, true) << lines.back().dump();
    EXPECT_EQ(progress(lines), (std::vector<uint32_t>{0, 3}));
    EXPECT_EQ(read_file(out_ / "X.mbox.part"), "partial download");
    EXPECT_EQ(names(), (std::vector<std::string>{"X.mbox", "X.mbox.part"}));
    std::string mbox = read_file(target);
    auto p1 = mbox.find("Subject: m1\n"), p2 = mbox.find("Subject: m2\n"), p3 = mbox.find("Subject: m3\n");
    ASSERT_NE(p1, std::string::npos) << mbox;
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p3);
    EXPECT_NE(mbox.find("\n>>From the quoted line\n>From the start\n"), std::string::npos) << mbox;
    EXPECT_EQ(mbox.rfind("From MAILER-DAEMON ", 0), 0u);
}

TEST_F(Export, AnEmptyFolderGivesAnEmptyFileAndOnlyProgressZero) {
    fs::path target = out_ / "Empty.mbox";
    auto lines = run(json::array({target.string()}),
                     {{"export_folder", {{"folder", folder_}, {"format", "mbox"}}}});
    EXPECT_EQ(progress(lines), std::vector<uint32_t>{0});
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

// A failed export (a folder that cannot be selected) leaves an old file at
// the target whole and the user's part file in place.
TEST_F(Export, AFailedExportLeavesTheOldFileAndThePartFileAsTheyWere) {
    fs::path target = out_ / "X.mbox";
    std::ofstream(target) << "old export";
    std::ofstream(out_ / "X.mbox.part") << "partial download";
    auto lines = run(json::array({target.string()}),
                     {{"export_folder", {{"folder", folder_ + "Missing"}, {"format", "mbox"}}}});
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().dump().find("notFound"), std::string::npos) << lines.back().dump();
    EXPECT_EQ(read_file(target), "old export");
    EXPECT_EQ(read_file(out_ / "X.mbox.part"), "partial download");
    EXPECT_EQ(names(), (std::vector<std::string>{"X.mbox", "X.mbox.part"}));
}

TEST_F(Export, TheFormatIsCheckedFirstAndACancelledDialogWritesNothing) {
    auto lines = run(json::array({nullptr}), {{"export_folder", {{"folder", folder_}, {"format", "MBOX"}}},
                                              {"export_folder", {{"folder", folder_}, {"format", "mbox"}}},
                                              {"pick_mail_files", json::object()}});
    std::vector<std::string> answers, dialogs;
    for (const auto& l : lines) {
        if (l.contains("dialog")) dialogs.push_back(l["dialog"].get<std::string>() + ":" + l.value("fileName", ""));
        if (l.contains("ok") || l.contains("error")) answers.push_back(l.dump());
    }
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_NE(answers[0].find("Only the mbox format is available"), std::string::npos) << answers[0];
    EXPECT_NE(answers[1].find("\"ok\":null"), std::string::npos) << answers[1];
    // The save dialog proposed the folder's leaf name; the open dialog then
    // found no answer left, which is its failure.
    ASSERT_GE(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0], "save:" + folder_ + ".mbox");
    EXPECT_NE(answers[2].find("app"), std::string::npos) << answers[2];
    EXPECT_TRUE(names().empty());
}

// The open dialog's entries: remote URLs are dropped, a file URL is decoded,
// and a name that is not UTF-8 reaches the page with U+FFFD in its place.
TEST_F(Export, PickedFilesAreAnsweredAsLocalPathTexts) {
    std::string local = (out_ / "a.mbox").string();
    std::string url = "file://" + out_.string() + "/b%FF.mbox";
    auto lines = run(json::array({json::array({local, "file://other.example/x.eml", url}), nullptr}),
                     {{"pick_mail_files", json::object()}, {"pick_mail_files", json::object()}});
    std::vector<ordered_json> answers;
    for (const auto& l : lines) {
        if (l.contains("dialog")) {
            EXPECT_EQ(l["filters"].dump(), R"([{"name":"Mail","extensions":["eml","mbox","mbx"]}])");
            EXPECT_TRUE(l["multiple"].get<bool>());
        }
        if (l.contains("ok") || l.contains("error")) answers.push_back(l);
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["ok"], (ordered_json::array({local, out_.string() + "/b\xef\xbf\xbd.mbox"})))
        << answers[0].dump();
    EXPECT_EQ(answers[1]["ok"], ordered_json::array());
}
