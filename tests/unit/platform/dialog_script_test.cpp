// The scripted answers of the open-file dialog in test runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dialog_script.h"

namespace {

namespace fs = std::filesystem;
using ostrel_platform::take_scripted_open_answer;

class DialogScript : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "dialog-script-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        file_ = dir_ / "next-open.json";
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }

    fs::path dir_;
    fs::path file_;
};

TEST_F(DialogScript, AnswersOneDialogWithItsPathsAndIsUsedUp) {
    write(R"(["/tmp/a b.png", "/tmp/\u00e9t\u00e9.pdf"])");
    auto answer = take_scripted_open_answer(file_);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, (std::vector<fs::path>{"/tmp/a b.png", "/tmp/\xc3\xa9t\xc3\xa9.pdf"}));
    EXPECT_FALSE(fs::exists(file_));
    // the next dialog finds no answer waiting: cancelled, never a repeat of the last one
    auto next = take_scripted_open_answer(file_);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->has_value());
}

TEST_F(DialogScript, CancelsOrRefusesWhatIsNoListOfPaths) {
    struct Case {
        const char* text;
        bool refused;
    };
    for (const Case& c : {Case{"null", false}, Case{"[]", false}, Case{"\"/tmp/a.png\"", true}, Case{"[1]", true},
                          Case{"[\"/a\", null]", true}, Case{"[\"/a\"", true}, Case{"", true}}) {
        SCOPED_TRACE(c.text);
        write(c.text);
        auto answer = take_scripted_open_answer(file_);
        EXPECT_EQ(!answer, c.refused);
        if (c.refused) EXPECT_EQ(answer.error().text, "the scripted open-dialog answer is not a list of paths");
        EXPECT_FALSE(fs::exists(file_));
    }
    write("[]");
    auto empty = take_scripted_open_answer(file_);
    ASSERT_TRUE(empty && empty->has_value());
    EXPECT_TRUE((*empty)->empty());
}

}  // namespace
