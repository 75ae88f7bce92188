#include "core/mbox.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace pevo_core::mbox;
using namespace std::chrono;
using namespace std::string_literals;

namespace {

std::vector<std::string> read_stream(const std::string& file) {
    std::istringstream in(file);
    std::vector<std::string> out;
    EXPECT_EQ(read_mbox_stream(in, [&](std::string&& m) {
                  out.push_back(std::move(m));
                  return true;
              }),
              StreamEnd::Finished);
    return out;
}

// Both readers must agree on every file.
std::vector<std::string> read_both(const std::string& file) {
    auto whole = split_mail_file("x.mbox", file);
    EXPECT_EQ(read_stream(file), whole);
    return whole;
}

}  // namespace

TEST(MboxWrite, QuotesFromLinesAndEndsWithEmptyLine) {
    std::string out;
    write_mbox_message(out, "a\r\nFrom here\r\n>From there\r\n", std::nullopt);
    EXPECT_EQ(out, "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\na\n>From here\n>>From there\n\n");
}

TEST(MboxWrite, LineEndsAndLoneCarriageReturns) {
    struct Case { std::string message, body; };
    const Case cases[] = {
        {"x", "x\n"},
        {"x\n", "x\n"},
        {"x\r\n", "x\n"},
        {"", ""},
        {"a\rb\r\r\n", "a\rb\r\n"},  // only one CR at the end of a line goes
        {"\n\n", "\n\n"},
        {"Fromage\r\nFrom\r\n>>>From x\r\n", "Fromage\nFrom\n>>>>From x\n"},
    };
    for (const auto& c : cases) {
        std::string out;
        write_mbox_message(out, c.message, std::nullopt);
        EXPECT_EQ(out, "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n" + c.body + "\n") << c.message;
    }
}

TEST(MboxWrite, SeparatorDateIsUtcWithEnglishNames) {
    // 5 March 2024 09:07:02 at +02:00 is 07:07:02 UTC.
    auto t = sys_days{2024y / March / 5} + 7h + 7min + 2s;
    std::string out = "prefix";
    write_mbox_message(out, "x", t);
    EXPECT_EQ(out, "prefixFrom MAILER-DAEMON Tue Mar  5 07:07:02 2024\nx\n\n");
    EXPECT_EQ(format_separator_date(sys_days{2025y / December / 25} + 23h + 59min + 59s),
              "Thu Dec 25 23:59:59 2025");
    EXPECT_EQ(format_separator_date(sys_days{1970y / January / 1}), std::string(kEpochSeparatorDate));
}

TEST(MboxSeparator, Table) {
    struct Case { const char* line; bool separator; };
    const Case cases[] = {
        {"From someone Tue Mar  5 09:07:02 2024", true},
        {"From someone", false},
        {"From x mar 5 09:07 2024", false},
        {"From x Mar 5 9:7 2024", false},
        {"From x Mar 5 10:00 2024", true},
        {"From x Mar 5 9:05", true},
        {"From 10:00:00 x Dec", true},  // the words need not be adjacent or ordered
        {"From x Mar :05", false},
        {"From x Mar 123:45", false},
        {"From x Mar 1:2x", false},
        {"From x Mar\t09:05", true},
        {"From x\xC2\xA0Mar\xE2\x80\x83" "09:05", true},  // Unicode white space splits words
        {"From x \xFFMar 09:05", false},
        {"From x Mar 09:05\xFF", true},
        {"Fromage", false},
        {"from x Mar 10:00", false},
        {"From", false},
        {"", false},
        {" From x Mar 10:00", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_mbox_separator(c.line), c.separator) << c.line;
}

TEST(MboxSeparator, LooksAtTheFirst512BytesOnly) {
    std::string far = "From x Mar " + std::string(600, 'a') + " 10:00";
    EXPECT_FALSE(is_mbox_separator(far));
    std::string near = "From x Mar " + std::string(480, 'a') + " 10:00";
    EXPECT_TRUE(is_mbox_separator(near));
}

TEST(MboxLooksLike, NameOrFirstLine) {
    EXPECT_TRUE(looks_like_mbox("archive.MBOX", "Hello\n"));
    EXPECT_TRUE(looks_like_mbox("a.mbx", ""));
    EXPECT_FALSE(looks_like_mbox("note.eml", "Subject: x\r\n"));
    EXPECT_TRUE(looks_like_mbox("note.eml", "From a Tue Mar  5 09:07:02 2024\r\nSubject: x\n"));
    EXPECT_FALSE(looks_like_mbox("mbox", "From MAILER-DAEMON\n"));
    EXPECT_FALSE(looks_like_mbox("x.mbox.eml", "x"));
}

TEST(MboxRead, RoundTripUndoesOneLevelOfQuoting) {
    const std::string message = "a\r\nFrom here\r\n>From there\r\n";
    std::string file;
    write_mbox_message(file, message, std::nullopt);
    write_mbox_message(file, "Subject: two\r\n\r\nbody\r\n", sys_days{2024y / March / 5} + 7h);
    auto got = read_both(file);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], message);
    EXPECT_EQ(got[1], "Subject: two\r\n\r\nbody\r\n");
}

TEST(MboxRead, QuotedFromNeverSplitsAMessage) {
    const std::string file =
        "From a Tue Mar  5 09:07:02 2024\n"
        "Subject: s\n\n"
        ">From b Tue Mar  5 09:07:02 2024\n"
        ">>From c\n"
        ">\n"
        ">Fromage\n"
        "\n";
    auto got = read_both(file);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "Subject: s\r\n\r\nFrom b Tue Mar  5 09:07:02 2024\r\n>From c\r\n>\r\n>Fromage\r\n");
}

TEST(MboxRead, FirstLineRuleAndLaterBareFrom) {
    // A bare "From " separates only as the very first line.
    const std::string file = "From MAILER-DAEMON\nA: 1\n\nFrom MAILER-DAEMON\nB: 2\n";
    auto got = read_both(file);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "A: 1\r\n\r\nFrom MAILER-DAEMON\r\nB: 2\r\n");
}

TEST(MboxRead, MalformedFiles) {
    struct Case { std::string name, file; std::vector<std::string> messages; };
    const Case cases[] = {
        {"garbage before the first separator",
         "junk line\r\nmore\nFrom a Mon Jan  1 00:00:00 2024\nX: y\n",
         {"junk line\r\nmore\r\n", "X: y\r\n"}},
        {"white space before the first separator is dropped",
         " \n\t\r\n\nFrom a Mon Jan  1 00:00:00 2024\nX: y\n\n", {"X: y\r\n"}},
        {"no final newline", "From a Mon Jan  1 00:00:00 2024\nX: y\nlast", {"X: y\r\nlast\r\n"}},
        {"blank-only message dropped",
         "From a Mon Jan  1 00:00:00 2024\n\n \n\nFrom b Mon Jan  1 00:00:00 2024\nZ\n", {"Z\r\n"}},
        {"leading blank lines kept", "From a Mon Jan  1 00:00:00 2024\n\n\nText\n\n", {"\r\n\r\nText\r\n"}},
        {"separators only", "From a Mon Jan  1 00:00:00 2024\nFrom b Mon Jan  1 00:00:00 2024\n", {}},
        {"empty file", "", {}},
        {"NUL bytes and invalid UTF-8 pass through",
         "From a Mon Jan  1 00:00:00 2024\n\xFF\x00\xFE\n"s, {"\xFF\x00\xFE\r\n"s}},
        {"CRLF file", "From a Mon Jan  1 00:00:00 2024\r\nA\r\n\r\n", {"A\r\n"}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_both(c.file), c.messages) << c.name;
}

TEST(MboxRead, SingleMessageFiles) {
    EXPECT_EQ(split_mail_file("m.eml", "A: b\n\nbody"), std::vector<std::string>{"A: b\r\n\r\nbody\r\n"});
    EXPECT_EQ(split_mail_file("m.eml", "A: b\r\n\r\nbody\r\n"), std::vector<std::string>{"A: b\r\n\r\nbody\r\n"});
    EXPECT_TRUE(split_mail_file("m.eml", "").empty());
    EXPECT_TRUE(split_mail_file("m.eml", " \r\n\t\f\n").empty());
    // A single message is taken whole: a From line inside it is not a separator.
    EXPECT_EQ(split_mail_file("m.eml", "A: b\nFrom a Mon Jan  1 00:00:00 2024\n").size(), 1u);
}

TEST(MboxRead, ReaderHoldsNoMessageAfterFinish) {
    MboxReader r;
    EXPECT_FALSE(mbox_push_line(r, "From a Mon Jan  1 00:00:00 2024\n"));
    EXPECT_FALSE(mbox_push_line(r, "A\n"));
    EXPECT_EQ(mbox_finish(r), "A\r\n");
    EXPECT_FALSE(mbox_finish(r));
    EXPECT_EQ(r.lines_read(), 2u);
}

TEST(MboxStream, HugeLinesAcrossChunksAndStop) {
    // A line far longer than the reader's chunk, and many messages.
    std::string big(3 * 1024 * 1024 + 17, 'x');
    std::string file;
    for (int i = 0; i < 5; ++i) write_mbox_message(file, "N: " + std::to_string(i) + "\r\n\r\n" + big, std::nullopt);
    auto got = read_both(file);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[4], "N: 4\r\n\r\n" + big + "\r\n");

    // A line of 1 MB without any newline at all.
    auto one = read_both("From a Mon Jan  1 00:00:00 2024\n" + std::string(1 << 20, 'y'));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].size(), (1u << 20) + 2);

    std::istringstream in(file);
    int seen = 0;
    EXPECT_EQ(read_mbox_stream(in, [&](std::string&&) { return ++seen < 2; }), StreamEnd::Stopped);
    EXPECT_EQ(seen, 2);
}
