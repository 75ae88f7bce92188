// The recent contacts and the address book through scripts/drive: queries and
// their order, the book's shape and size checks, what survives a save and a
// restart, a write that fails, a damaged file at start, and which windows may
// call which of the three commands.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/integration/accounts/drive_session.h"
#include "tests/support/test_env.h"

using namespace ostrel_test;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// 5 × 1024 × 1024 bytes. A book of exactly this compact size is accepted below and one byte more
// is refused.
constexpr size_t kLimit = 5242880;

// Each test gets its own folder, and the driver starts only on the first command. A test can
// therefore put files into dir_ first, and the driver finds them when it starts.
class People : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/ostrel-people-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override {
        // The session goes before its folder, so that no driver is still using the files being
        // removed.
        drive_.reset();
        fs::remove_all(dir_);
    }

    DriveSession& drive() {
        if (!drive_) drive_ = std::make_unique<DriveSession>(dir_);
        return *drive_;
    }
    // Ends the driver; the next call starts a new one on the same folder.
    void restart() {
        // A driver that was never started has nothing to end. A running one must end with 0, so a
        // crash on the way out fails the test too.
        if (drive_) {
            EXPECT_EQ(drive_->finish(), 0);
        }
        drive_.reset();
    }
    // Gives the whole answer, whose outer member is "ok", "error" or "rejected". With no answer
    // the test is marked failed but goes on with an empty object, in which none of the three is
    // found.
    ordered_json call(std::string_view cmd, json args = json::object(), std::string_view window = "main") {
        auto a = drive().call(cmd, std::move(args), window);
        EXPECT_TRUE(a.has_value()) << cmd << " was not answered";
        return a.value_or(ordered_json::object());
    }
    // Gives only what is under "ok". A save answers null there, and so does this method on
    // failure, so comparing with nullptr proves nothing alone: the expectation inside is what
    // reports a refused save.
    ordered_json ok(std::string_view cmd, json args = json::object()) {
        auto a = call(cmd, std::move(args));
        EXPECT_TRUE(a.contains("ok")) << cmd << ": " << a.dump().substr(0, 300);
        return a.contains("ok") ? a["ok"] : ordered_json();
    }

    std::string book_file() const { return read_file(dir_ / "address_book.json"); }

    // Hidden temporary files of the safe writer left in the data folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().ends_with(".tmp")) out.push_back(e.path().filename().string());
        return out;
    }

    fs::path dir_;
    // Null before the first command and after restart(); drive() fills it on demand.
    std::unique_ptr<DriveSession> drive_;
};

// The driver started with its standard error going to `log`.
std::unique_ptr<DriveSession> drive_logging_to(const fs::path& data, const fs::path& log) {
    // Text still buffered must reach the old standard error before descriptor 2 is pointed
    // elsewhere.
    std::fflush(stderr);
    int saved = dup(2);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The copy on descriptor 2 does not carry O_CLOEXEC, so the driver keeps the log as its
    // standard error while the spare descriptor stays out of it.
    dup2(fd, 2);
    close(fd);
    auto session = std::make_unique<DriveSession>(data);
    // The driver already has its own copy, so the test's messages can go back to the usual place.
    dup2(saved, 2);
    close(saved);
    return session;
}

// A book whose compact JSON is exactly `bytes` long.
json book_of_size(size_t bytes) {
    // The bare book is 34 bytes, and each 'p' adds exactly one because it needs no escaping: for
    // 5242880 the pad gets 5242846 letters. `bytes` must not be below the bare size, or the
    // unsigned subtraction wraps.
    json book = {{"people", json::array()}, {"groups", json::array()}, {"pad", ""}};
    size_t bare = book.dump().size();
    book["pad"] = std::string(bytes - bare, 'p');
    return book;
}

}  // namespace

TEST_F(People, ContactQueriesAndTheirOrder) {
    // Hand-written as the program writes it; the order of the outer members is free.
    std::ofstream(dir_ / "contacts.json") << R"({
  "bob@x.test": {"email": "bob@x.test", "name": null, "count": 3, "lastUsed": "2026-01-01T00:00:00+00:00"},
  "sam.jones@x.test": {"email": "sam.jones@x.test", "name": "Sam Jones", "count": 5, "lastUsed": "2026-03-01T10:00:00+00:00"},
  "layla@x.test": {"email": "layla@x.test", "name": "ليلى أحمد", "count": 1, "lastUsed": ""},
  "mary@x.test": {"email": "mary@x.test", "name": "MARY SAMSON", "count": 5, "lastUsed": "2026-03-02T10:00:00+00:00"},
  "zed@x.test": {"email": "zed@x.test", "name": "Zed Ünal", "count": 4294967295, "lastUsed": "2025-01-01T00:00:00+00:00"},
  "adam@x.test": {"email": "adam@x.test", "name": "Adam", "count": 3, "lastUsed": "2026-01-01T00:00:00+00:00"}
})";
    // Highest count first, then the latest lastUsed, then the address. Mary and Sam both have 5,
    // and Mary's date is a day later; Adam and Bob tie on both, so "adam" comes before "bob"
    // although the file has Bob first.
    const std::vector<std::string> everyone = {"zed@x.test",  "mary@x.test", "sam.jones@x.test",
                                               "adam@x.test", "bob@x.test",  "layla@x.test"};
    struct Case {
        std::optional<json> query;  // nothing: the key is left out
        std::vector<std::string> expected;
    };
    // A missing, null or blank query lists everyone. The blank one includes U+3000, so trimming
    // has to know more than ASCII spaces.
    const std::vector<Case> cases = {
        {std::nullopt, everyone},
        {json(nullptr), everyone},
        {json(""), everyone},
        {json(" \t\u3000 "), everyone},
        // The address contains "sam"; Mary's name does in another case.
        {json("  SAM  "), {"mary@x.test", "sam.jones@x.test"}},
        // Lower-casing beyond ASCII: "Ü" must meet "ü".
        {json("ÜNAL"), {"zed@x.test"}},
        {json("ليلى"), {"layla@x.test"}},
        {json("أحمد"), {"layla@x.test"}},
        {json("@X.TEST"), everyone},
        {json("nobody"), {}},
    };
    for (const auto& c : cases) {
        json args = json::object();
        if (c.query) args["query"] = *c.query;
        auto list = ok("list_contacts", args);
        std::vector<std::string> got;
        for (const auto& r : list) got.push_back(r["email"].get<std::string>());
        EXPECT_EQ(got, c.expected) << args.dump();
    }

    // Compact records with exactly the four members, in order.
    auto one = ok("list_contacts", {{"query", "BOB"}});
    // ordered_json keeps members as they arrived, so the text shows the driver's own order. Bob
    // also shows that a null name does not stop a match on the address.
    EXPECT_EQ(one.dump(), R"([{"email":"bob@x.test","name":null,"count":3,"lastUsed":"2026-01-01T00:00:00+00:00"}])");
    auto top = ok("list_contacts", {{"query", "zed"}});
    // The largest unsigned 32-bit value must come back whole, neither wrapped nor negative.
    EXPECT_EQ(top[0]["count"], 4294967295u);

    // A query that is not text is refused by the channel, not answered with an error.
    auto refused = call("list_contacts", {{"query", 5}});
    EXPECT_TRUE(refused.contains("rejected")) << refused.dump();
}

TEST_F(People, BookShapesAreCheckedBeforeAnythingIsWritten) {
    // Wrong in one way each: not an object, a list missing, or a member that is there but is not a
    // list.
    const std::vector<json> refused = {
        json::array({1, 2}),
        json("people"),
        json(nullptr),
        json::object(),
        json{{"people", json::array()}},
        json{{"groups", json::array()}},
        json{{"people", json::object()}, {"groups", json::array()}},
        json{{"people", json::array()}, {"groups", nullptr}},
    };
    for (const auto& book : refused) {
        auto a = call("save_address_book", {{"book", book}});
        EXPECT_EQ(a, ordered_json({{"error",
                                    {{"code", "badRequest"},
                                     {"message", "The address book must have a people list and a groups list"}}}}))
            << book.dump();
    }
    // Must be checked before the good save at the end, which creates the file.
    EXPECT_FALSE(fs::exists(dir_ / "address_book.json"));
    // With no file the book is two empty lists. Objects in ordered_json compare member by member
    // in order, so groups must come first here.
    EXPECT_EQ(ok("get_address_book"), ordered_json({{"groups", json::array()}, {"people", json::array()}}));

    auto missing = call("save_address_book", json::object());
    EXPECT_TRUE(missing.contains("rejected")) << missing.dump();

    EXPECT_EQ(ok("save_address_book", {{"book", {{"people", json::array()}, {"groups", json::array()}}}}), nullptr);
    // Two-space indent, sorted members and no line end after the last brace.
    EXPECT_EQ(book_file(), "{\n  \"groups\": [],\n  \"people\": []\n}");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(People, TheSizeLimitIsOnTheCompactForm) {
    json at_limit = book_of_size(kLimit);
    ASSERT_EQ(at_limit.dump().size(), kLimit);
    EXPECT_EQ(ok("save_address_book", {{"book", at_limit}}), nullptr);
    std::string saved = book_file();
    // Indenting adds 13 bytes to this book's three members, so a limit measured on the written
    // form would have refused it.
    EXPECT_GT(saved.size(), kLimit) << "the file is pretty-printed";

    auto too_large = call("save_address_book", {{"book", book_of_size(kLimit + 1)}});
    EXPECT_EQ(too_large,
              ordered_json({{"error", {{"code", "tooLarge"}, {"message", "The address book is too large"}}}}));
    EXPECT_EQ(book_file(), saved) << "the file is untouched";
    EXPECT_EQ(ok("get_address_book")["pad"].get<std::string>().size(), at_limit["pad"].get<std::string>().size());

    // Many people, the limit passed part of the way through the list.
    json many = {{"people", json::array()}, {"groups", json::array()}};
    // Each person takes at least 101 bytes, so counting 100 falls short of the real size. The loop
    // stops at 53429 people, well past the limit, though no single entry is large.
    for (size_t i = 0; many["people"].size() * 100 < kLimit + 100000; ++i)
        many["people"].push_back({{"id", "p" + std::to_string(i)}, {"name", std::string(80, 'n')}});
    ASSERT_GT(many.dump().size(), kLimit);
    EXPECT_EQ(call("save_address_book", {{"book", many}}),
              ordered_json({{"error", {{"code", "tooLarge"}, {"message", "The address book is too large"}}}}));
    EXPECT_EQ(book_file(), saved) << "the file is untouched";
    // The streamed part runs only when the expectation fails, so [0] is not reached on an empty
    // list.
    EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
}

TEST_F(People, TheInterfacesMembersSurviveARestartSortedByName) {
    // Sent in the order the interface might write them; a raw line keeps that order.
    std::string line = R"({"window":"main","cmd":"save_address_book","args":{"book":)"
                       R"({"version":3,"people":[{"name":"Ann","emails":["ann@x.test"],"id":"p1"}],)"
                       R"("groups":[{"title":"Team","members":["p1"]}],"Zeta":{"y":1,"b":[true,null,2.5]}}}})"
                       "\n";
    auto saved = drive().send(line, std::chrono::seconds(60));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, ordered_json({{"ok", nullptr}}));
    // Sorting is by byte value, so "Zeta" precedes "groups", and it reaches into nested objects.
    // Lists keep their order, as [true,null,2.5] shows.
    const std::string sorted =
        R"({"Zeta":{"b":[true,null,2.5],"y":1},"groups":[{"members":["p1"],"title":"Team"}],)"
        R"("people":[{"emails":["ann@x.test"],"id":"p1","name":"Ann"}],"version":3})";
    EXPECT_EQ(ok("get_address_book").dump(), sorted);
    restart();
    EXPECT_EQ(ok("get_address_book").dump(), sorted);
    // Parsing into json sorts the members again, so this proves what the file holds and not how it
    // is ordered.
    EXPECT_EQ(json::parse(book_file()).dump(), sorted);
}

TEST_F(People, AFailedWriteKeepsTheOldFileAndTheOldBook) {
    json old_book = {{"people", json::array({{{"name", "Old"}}})}, {"groups", json::array()}};
    EXPECT_EQ(ok("save_address_book", {{"book", old_book}}), nullptr);
    std::string old_file = book_file();
    // The running driver was started without the limit; it has to end so that the next one starts
    // under it.
    restart();

    // Run as root a read-only folder would not stop the write: a file-size
    // limit does, for any user. Ignored, SIGXFSZ turns into EFBIG.
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    // Only the soft limit is lowered. The hard one stays, which lets the test raise it again
    // without privileges.
    small.rlim_cur = 16384;
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    drive();  // the driver inherits the limit and the ignored signal
    // Restored at once, so only the driver is held to 16384 bytes and the test can write freely.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, old_handler);

    // 40000 letters pass the limit part of the way through the write, while the old book is far
    // below it.
    json big = {{"people", json::array({{{"name", std::string(40000, 'n')}}})}, {"groups", json::array()}};
    auto failed = call("save_address_book", {{"book", big}});
    EXPECT_EQ(failed, ordered_json({{"error", {{"code", "io"}, {"message", "File too large"}}}})) << failed.dump();
    // The failed book must not linger in the running driver either: it still answers with the one
    // it loaded at start.
    EXPECT_EQ(ok("get_address_book"), ordered_json(old_book));
    EXPECT_EQ(book_file(), old_file);
    EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
}

TEST_F(People, ADamagedBookIsSetAsideAtStart) {
    // Valid JSON with the wrong shape: groups is an object. Loading has to check the shape as
    // saving does, and not merely parse.
    std::ofstream(dir_ / "address_book.json") << R"({"people": [], "groups": {}})";
    // Beside the data folder and not in it, so TearDown does not remove it and the test does so
    // itself.
    fs::path log = fs::path(dir_.string() + ".log");
    drive_ = drive_logging_to(dir_, log);
    EXPECT_EQ(ok("get_address_book"), ordered_json({{"groups", json::array()}, {"people", json::array()}}));
    // Ends the driver, so the log is complete when read. No new one starts until the save below,
    // so the folder is seen as the first run left it.
    restart();

    std::vector<fs::path> backups;
    for (const auto& e : fs::directory_iterator(dir_))
        if (std::regex_match(e.path().filename().string(), std::regex(R"(address_book\.corrupt-\d{14}\.json)")))
            backups.push_back(e.path());
    ASSERT_EQ(backups.size(), 1u);
    // Set aside byte for byte, so the user's data can still be recovered by hand.
    EXPECT_EQ(read_file(backups[0]), R"({"people": [], "groups": {}})");
    EXPECT_FALSE(fs::exists(dir_ / "address_book.json"));
    std::string logged = read_file(log);
    fs::remove(log);
    EXPECT_NE(logged.find(" error ovelta_lib::store: address_book.json could not be read; kept it as " +
                          backups[0].string()),
              std::string::npos)
        << logged;

    // The empty book stays until the next save, which brings the file back.
    EXPECT_EQ(ok("save_address_book", {{"book", {{"people", json::array()}, {"groups", json::array()}}}}), nullptr);
    EXPECT_TRUE(fs::exists(dir_ / "address_book.json"));
}

TEST_F(People, ComposeWindowsReadButDoNotSave) {
    std::ofstream(dir_ / "contacts.json")
        << R"({"ann@x.test": {"email": "ann@x.test", "name": "Ann", "count": 1, "lastUsed": ""}})";
    // Uses call() because ok() speaks for the main window only.
    auto book = call("get_address_book", json::object(), "compose-x");
    EXPECT_EQ(book, ordered_json({{"ok", {{"groups", json::array()}, {"people", json::array()}}}}));
    auto contacts = call("list_contacts", {{"query", "ann"}}, "compose-x");
    ASSERT_TRUE(contacts.contains("ok")) << contacts.dump();
    EXPECT_EQ(contacts["ok"].size(), 1u);
    auto save = call("save_address_book", {{"book", {{"people", json::array()}, {"groups", json::array()}}}},
                     "compose-x");
    // Refused before the command runs, hence "rejected" and not "error", although the book itself
    // is well formed.
    EXPECT_EQ(save, ordered_json({{"rejected", "Command save_address_book not allowed by ACL"}}));
    EXPECT_FALSE(fs::exists(dir_ / "address_book.json"));
}
