#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/files/mail_io.h"
#include "tests/support/temp_folder.h"

using namespace ovelta_lib;
namespace fs = std::filesystem;

namespace {

class MailFiles : public ostrel_test::TempFolderTest {
protected:
    fs::path put(const std::string& name, const std::string& bytes = "From: a@b.example\r\n\r\nx\r\n") {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    CommandResult<std::vector<files::MailFile>> check(const fs::path& p) {
        return files::check_mail_files({{files::path_text(p), p}});
    }
};

}  // namespace

TEST_F(MailFiles, TheChecksOfEachPathWithTheirTexts) {
    put("a.EML");
    put("b.mbx");
    put("c.mbox.txt");
    put(".mbox");
    put("mbox");
    fs::create_symlink(dir_ / "b.mbx", dir_ / "link.mbox");
    fs::create_symlink(dir_ / "gone.mbox", dir_ / "dangling.mbox");
    fs::create_directory(dir_ / "folder.mbox");
    struct Case {
        std::string name;
        std::string code, message;  // empty: accepted
    };
    const Case cases[] = {
        {"a.EML", "", ""},
        {"b.mbx", "", ""},
        {"link.mbox", "", ""},
        {"c.mbox.txt", "badRequest", "c.mbox.txt is not an .eml or .mbox file"},
        {".mbox", "badRequest", ".mbox is not an .eml or .mbox file"},
        {"mbox", "badRequest", "mbox is not an .eml or .mbox file"},
        {"missing.eml", "notFound", "missing.eml could not be found"},
        {"dangling.mbox", "notFound", "dangling.mbox could not be found"},
        {"folder.mbox", "badRequest", "folder.mbox is not a file"},
    };
    for (const auto& c : cases) {
        auto got = check(dir_ / c.name);
        if (c.code.empty()) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().message;
            EXPECT_EQ((*got)[0].name, c.name);
            continue;
        }
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().code, c.code) << c.name;
        EXPECT_EQ(got.error().message, c.message) << c.name;
    }
    auto none = files::check_mail_files({});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, "badRequest");
    EXPECT_EQ(none.error().message, "No files were chosen");
}

TEST_F(MailFiles, FiveHundredTwelveMebibytesPassOneByteMoreDoesNot) {
    fs::path p = put("big.mbox", "");
    fs::resize_file(p, files::kLargestMailFile);  // sparse: no disk used
    EXPECT_TRUE(check(p));
    fs::resize_file(p, files::kLargestMailFile + 1);
    auto got = check(p);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "tooLarge");
    EXPECT_EQ(got.error().message, "big.mbox is larger than 512 MB; split it into smaller files first");
}

// The note names the file by its text, but the path checked is the bytes.
TEST_F(MailFiles, ANameThatIsNotUtf8IsCheckedByItsBytes) {
    put("a\xff.mbox");
    auto got = check(dir_ / "a\xff.mbox");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[0].name, "a\xef\xbf\xbd.mbox");
    EXPECT_EQ((*got)[0].path.filename().native(), "a\xff.mbox");
    auto other = check(dir_ / "a\xef\xbf\xbd.mbox");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().code, "notFound");
}

TEST(MailFileLimits, AppendLimitAndItsText) {
    EXPECT_EQ(files::append_limit({"IMAP4REV1", "APPENDLIMIT=10000"}), 10000u);
    EXPECT_EQ(files::append_limit({"APPENDLIMIT", "APPENDLIMIT=x", "APPENDLIMIT=+77"}), 77u);
    EXPECT_EQ(files::append_limit({"APPENDLIMIT=99999999999999999999", "APPENDLIMIT=5"}), 5u);
    EXPECT_EQ(files::append_limit({"appendlimit=5"}), std::nullopt);
    EXPECT_EQ(files::too_large_text(10000), "larger than the 10 KB the server accepts");
    EXPECT_EQ(files::too_large_text(0), "larger than the 1 KB the server accepts");
    EXPECT_EQ(files::too_large_text(1048575), "larger than the 1024 KB the server accepts");
    EXPECT_EQ(files::too_large_text(1048576), "larger than the 1 MB the server accepts");
    EXPECT_EQ(files::too_large_text(1048577), "larger than the 2 MB the server accepts");
}

TEST(MailExport, SuggestedNamesAndTheBatchPlan) {
    EXPECT_EQ(files::default_export_name("Projects"), "Projects.mbox");
    EXPECT_EQ(files::default_export_name(" ... "), "mailbox.mbox");
    EXPECT_EQ(files::default_export_name("   "), "mailbox.mbox");
    EXPECT_EQ(files::default_export_name(""), "mailbox.mbox");
    EXPECT_EQ(files::default_export_name("a/b"), "a_b.mbox");

    using Plan = std::vector<std::vector<uint32_t>>;
    EXPECT_EQ(files::plan_export_batches({}), Plan{});
    EXPECT_EQ(files::plan_export_batches({{1, 5000000}, {2, 4000000}}), (Plan{{1}, {2}}));
    EXPECT_EQ(files::plan_export_batches({{1, 4194304}, {2, 4194304}}), (Plan{{1, 2}}));
    EXPECT_EQ(files::plan_export_batches({{1, 1}, {2, 9000000}, {3, 1}}), (Plan{{1}, {2}, {3}}));
    std::vector<std::pair<uint32_t, uint64_t>> small;
    for (uint32_t uid = 1; uid <= 51; ++uid) small.emplace_back(uid, 1);
    auto plan = files::plan_export_batches(small);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].size(), 50u);
    EXPECT_EQ(plan[1], std::vector<uint32_t>{51});
}

// A file of the user's that bears the temporary name survives every outcome,
// and a failed export leaves an existing target whole.
TEST_F(MailFiles, ThePartFileNeverTouchesAFileItDidNotMake) {
    fs::path target = dir_ / "X.mbox";
    put("X.mbox.part", "the user's partial download");
    put("X.mbox", "the old export");
    {
        auto part = files::PartFile::create(target);
        ASSERT_TRUE(part);
        EXPECT_EQ(part->path(), dir_ / "X.mbox.part-1");
        ASSERT_TRUE(part->write_all("half"));
        // Dropped: a cancelled or failed export.
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"X.mbox", "X.mbox.part"}));
    EXPECT_EQ(get(target), "the old export");
    EXPECT_EQ(get(dir_ / "X.mbox.part"), "the user's partial download");

    put("X.mbox.part-1", "another");
    auto part = files::PartFile::create(target);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->path(), dir_ / "X.mbox.part-2");
    ASSERT_TRUE(part->write_all("From MAILER-DAEMON x\n"));
    ASSERT_TRUE(part->put_in_place(target));
    EXPECT_EQ(get(target), "From MAILER-DAEMON x\n");
    EXPECT_EQ(get(dir_ / "X.mbox.part"), "the user's partial download");
    EXPECT_EQ(names(), (std::vector<std::string>{"X.mbox", "X.mbox.part", "X.mbox.part-1"}));
}

TEST_F(MailFiles, ThePartFileHasTheUsualModeAndAFailedRenameRemovesIt) {
    mode_t old = ::umask(022);
    auto part = files::PartFile::create(dir_ / "Y.mbox");
    ::umask(old);
    ASSERT_TRUE(part);
    struct stat st {};
    ASSERT_EQ(::stat(part->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A folder in the way makes the rename fail.
    fs::create_directory(dir_ / "Y.mbox");
    put("Y.mbox/inside");
    auto moved = part->put_in_place(dir_ / "Y.mbox");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, "io");
    EXPECT_EQ(names(), std::vector<std::string>{"Y.mbox"});
}

TEST_F(MailFiles, NoFolderForThePartFileIsAnIoError) {
    auto part = files::PartFile::create(dir_ / "none" / "Z.mbox");
    ASSERT_FALSE(part);
    EXPECT_EQ(part.error().code, "io");
}

namespace {

// The batches a reader hands on; `stop_after` batches are taken, then the
// job wants no more.
struct Taken {
    std::vector<files::MessageBatch> batches;
    files::FileRead read;
};
Taken read_all(const fs::path& p, size_t stop_after = SIZE_MAX) {
    Taken t;
    files::MailFile file{files::path_text(p), p, files::path_text(p.filename())};
    t.read = files::read_mail_file(file, [&](files::MessageBatch&& b) {
        if (t.batches.size() >= stop_after) return false;
        t.batches.push_back(std::move(b));
        return true;
    });
    return t;
}

}  // namespace

TEST_F(MailFiles, AnMboxIsReadAsCrlfMessagesWithOneQuoteLevelRemoved) {
    put("in.mbox",
        "From a@b Mon Jan  1 00:00:00 2024\n"
        "Subject: one\n\n>From the quoted line\n>>From twice\nFrom start\n\n"
        "From a@b Mon Jan  1 00:00:00 2024\r\n"
        "Subject: two\r\n\r\nbody\r\n\r\n"
        "From a@b Mon Jan  1 00:00:00 2024\n\n\n");
    auto t = read_all(dir_ / "in.mbox");
    EXPECT_FALSE(t.read.error);
    EXPECT_EQ(t.read.sent, 2u);
    ASSERT_EQ(t.batches.size(), 1u);
    EXPECT_EQ(t.batches[0].messages,
              (std::vector<std::string>{"Subject: one\r\n\r\nFrom the quoted line\r\n>From twice\r\nFrom start\r\n",
                                        "Subject: two\r\n\r\nbody\r\n"}));
}

// By its first line an .eml file is an mbox too; otherwise it is one message.
TEST_F(MailFiles, AnEmlIsOneMessageUnlessItStartsWithASeparator) {
    put("one.eml", "Subject: x\n\nbody\n");
    put("two.EML", "From a@b Tue Feb  6 10:00:00 2024\nSubject: a\n\nx\nFrom a@b Tue Feb  6 10:00:00 2024\nSubject: b\n\ny\n");
    put("blank.eml", "\n\r\n  \n");
    put("blank.mbox", "\n\n\n");
    auto one = read_all(dir_ / "one.eml");
    ASSERT_EQ(one.batches.size(), 1u);
    EXPECT_EQ(one.batches[0].messages, std::vector<std::string>{"Subject: x\r\n\r\nbody\r\n"});
    auto two = read_all(dir_ / "two.EML");
    EXPECT_EQ(two.read.sent, 2u);
    for (const char* blank : {"blank.eml", "blank.mbox"}) {
        auto none = read_all(dir_ / blank);
        EXPECT_EQ(none.read.sent, 0u) << blank;
        EXPECT_TRUE(none.batches.empty()) << blank;
        EXPECT_FALSE(none.read.error) << blank;
    }
}

TEST_F(MailFiles, BatchesHoldFiftyMessagesOrEightMebibytesAndStopWhenTheJobDoes) {
    std::string mbox;
    for (int i = 0; i < 120; ++i) mbox += "From a@b Mon Jan  1 00:00:00 2024\nSubject: m" + std::to_string(i) + "\n\nx\n";
    put("many.mbox", mbox);
    auto all = read_all(dir_ / "many.mbox");
    ASSERT_EQ(all.batches.size(), 3u);
    EXPECT_EQ(all.batches[0].messages.size(), 50u);
    EXPECT_EQ(all.batches[2].messages.size(), 20u);
    EXPECT_EQ(all.batches[2].messages.back(), "Subject: m119\r\n\r\nx\r\n");
    EXPECT_EQ(all.read.sent, 120u);
    // The job takes one batch, then closes its side: the reader ends at once.
    auto one = read_all(dir_ / "many.mbox", 1);
    EXPECT_EQ(one.batches.size(), 1u);
    EXPECT_EQ(one.read.sent, 50u);
    EXPECT_FALSE(one.read.error);

    // Three messages of 3 MiB: the batch goes once it reaches 8 MiB.
    std::string big(3 * 1024 * 1024, 'a');
    std::string large;
    for (int i = 0; i < 4; ++i) large += "From a@b Mon Jan  1 00:00:00 2024\nSubject: b\n\n" + big + "\n";
    put("large.mbox", large);
    auto sized = read_all(dir_ / "large.mbox");
    ASSERT_EQ(sized.batches.size(), 2u);
    EXPECT_EQ(sized.batches[0].messages.size(), 3u);
    EXPECT_EQ(sized.batches[1].messages.size(), 1u);
}

// Messages past the size where room is measured ahead come out whole, in
// files of LF, CR LF and CR line ends alike.
TEST_F(MailFiles, LargeMessagesAndCrLineEndsComeOutWhole) {
    std::string lines;
    for (int i = 0; i < 40000; ++i) lines += std::string(70, static_cast<char>('a' + i % 26)) + "\n";
    auto crlf = [](std::string text) {
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    auto cr = [](std::string text) {
        for (char& c : text) c = c == '\n' ? '\r' : c;
        return text;
    };
    const std::string big = "Subject: big\n\n" + lines;
    const std::string mbox = "From a@b Mon Jan  1 00:00:00 2024\n" + big + "From a@b Mon Jan  1 00:00:00 2024\n" +
                             "Subject: small\n\nx\n";
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"lf.mbox", mbox}, {"crlf.mbox", crlf(mbox)}, {"cr.mbox", cr(mbox)}}) {
        put(name, text);
        auto t = read_all(dir_ / name);
        ASSERT_EQ(t.read.sent, 2u) << name;
        std::vector<std::string> all;
        for (auto& b : t.batches)
            for (auto& m : b.messages) all.push_back(m);
        ASSERT_EQ(all.size(), 2u) << name;
        EXPECT_EQ(all[0], crlf(big)) << name;
        EXPECT_EQ(all[1], "Subject: small\r\n\r\nx\r\n") << name;
    }
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"lf.eml", big}, {"crlf.eml", crlf(big)}, {"cr.eml", cr(big)}}) {
        put(name, text);
        auto t = read_all(dir_ / name);
        ASSERT_EQ(t.batches.size(), 1u) << name;
        ASSERT_EQ(t.batches[0].messages.size(), 1u) << name;
        EXPECT_EQ(t.batches[0].messages[0], crlf(big)) << name;
        EXPECT_FALSE(t.read.changed) << name;
    }
}

// The file grows while the job takes its first batch: what was read up to
// then stays read, the message being read at the end is held back.
TEST_F(MailFiles, AFileThatGrowsWhileItIsReadHoldsBackItsLastMessage) {
    std::string mbox;
    for (int i = 0; i < 60; ++i) mbox += "From a@b Mon Jan  1 00:00:00 2024\nSubject: m" + std::to_string(i) + "\n\nx\n";
    fs::path p = put("growing.mbox", mbox);
    files::MailFile file{files::path_text(p), p, "growing.mbox"};
    std::vector<std::string> got;
    auto read = files::read_mail_file(file, [&](files::MessageBatch&& b) {
        if (got.empty()) std::ofstream(p, std::ios::binary | std::ios::app) << "From a@b Mon Jan  1 00:00:00 2024\nSubj";
        for (auto& m : b.messages) got.push_back(m);
        EXPECT_EQ(b.file_name, "growing.mbox");
        return true;
    });
    EXPECT_FALSE(read.error);
    EXPECT_TRUE(read.changed);
    EXPECT_EQ(read.held_back, 1u);
    EXPECT_EQ(read.sent, 60u);
    ASSERT_EQ(got.size(), 60u);
    EXPECT_EQ(got.back(), "Subject: m59\r\n\r\nx\r\n");
    // Unchanged, the last message is read as any other.
    auto again = read_all(p);
    EXPECT_FALSE(again.read.changed);
    EXPECT_EQ(again.read.sent, 61u);
}

TEST_F(MailFiles, AFileThatCannotBeReadGivesTheSystemsText) {
    fs::create_directory(dir_ / "dir.mbox");
    auto t = read_all(dir_ / "dir.mbox");
    ASSERT_TRUE(t.read.error);
    EXPECT_EQ(*t.read.error, "Is a directory");
    auto gone = read_all(dir_ / "gone.eml");
    ASSERT_TRUE(gone.read.error);
    EXPECT_EQ(*gone.read.error, "No such file or directory");
}

TEST(MailImport, TotalsSaturateKeepTwentyNotesAndTheFirstStop) {
    files::ImportResult totals;
    totals.imported = files::kCountMax - 1;
    files::ImportResult batch;
    batch.imported = 5;
    batch.skipped = 1;
    for (int i = 0; i < 15; ++i) batch.errors.push_back("n" + std::to_string(i));
    files::merge_import_result(totals, files::ImportResult(batch));
    EXPECT_FALSE(files::import_result_json(totals).contains("stoppedBy"));
    batch.stopped_by = "first";
    files::merge_import_result(totals, files::ImportResult(batch));
    batch.stopped_by = "second";
    files::merge_import_result(totals, files::ImportResult(batch));
    EXPECT_EQ(totals.imported, files::kCountMax);
    EXPECT_EQ(totals.skipped, 3u);
    ASSERT_EQ(totals.errors.size(), files::kMostNotes);
    EXPECT_EQ(totals.errors[15], "n0");
    auto json = files::import_result_json(totals);
    EXPECT_EQ(json["stoppedBy"], "first");
    std::vector<std::string> keys;
    for (auto& [k, v] : json.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"imported", "skipped", "errors", "stoppedBy"}));
}
