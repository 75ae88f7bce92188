// "scheduled-sends.json": the record of scheduled messages being sent, one
// entry per account in one file written with the safe write.
#include <gtest/gtest.h>

#include <fstream>

#include "app/sync/send_records.h"
#include "tests/support/temp_folder.h"

using namespace ovelta_lib::schedule;
using pevo_core::schedule::SendMark;
using pevo_core::schedule::SendRecord;

namespace {

class SendRecords : public ostrel_test::TempFolderTest {};

}  // namespace

TEST_F(SendRecords, EachAccountHasItsOwnEntryAndAnEmptyOneGoes) {
    auto none = read_send_records(dir_, "a");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty()) << "no file: nothing in flight";

    const std::vector<SendRecord> a{{"d1@x.test", "m1@x.test", SendMark::Sending},
                                    {"Drafts\x01" "7", "m2@x.test", SendMark::Restored}};
    const std::vector<SendRecord> b{{"d3@x.test", "m3@x.test", SendMark::Sent}};
    ASSERT_TRUE(write_send_records(dir_, "a", a, true).has_value());
    ASSERT_TRUE(write_send_records(dir_, "b", b, false).has_value());
    EXPECT_EQ(*read_send_records(dir_, "a"), a);
    EXPECT_EQ(*read_send_records(dir_, "b"), b);
    EXPECT_EQ(names(), std::vector<std::string>{"scheduled-sends.json"}) << "no temporary file left";

    ASSERT_TRUE(write_send_records(dir_, "a", {}, false).has_value());
    EXPECT_TRUE(read_send_records(dir_, "a")->empty());
    EXPECT_EQ(*read_send_records(dir_, "b"), b);
    EXPECT_EQ(get(dir_ / "scheduled-sends.json").find("\"a\""), std::string::npos);
}

// A file that is not what this program writes stops the sending: it may say
// that a draft went out. It is never overwritten by a guess.
TEST_F(SendRecords, AnUnreadableFileIsAnErrorAndIsLeftAlone) {
    const char* bad[] = {"{", "[]", R"({"accounts": []})", R"({"accounts": {"a": {}}})",
                         R"({"accounts": {"a": [{"draft": "d", "messageId": "m"}]}})",
                         R"({"accounts": {"a": [{"draft": "d", "messageId": "m", "state": "lost"}]}})"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        std::ofstream(dir_ / "scheduled-sends.json", std::ios::trunc) << text;
        auto r = read_send_records(dir_, "a");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, "io");
        EXPECT_FALSE(write_send_records(dir_, "a", {{"d", "m", SendMark::Sent}}, true).has_value());
        EXPECT_EQ(get(dir_ / "scheduled-sends.json"), text);
    }
}
