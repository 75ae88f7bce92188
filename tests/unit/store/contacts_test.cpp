#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "app/store/contacts.h"

using namespace ovelta_lib;
using namespace ovelta_lib::contacts;
using pevo_core::Address;
namespace fs = std::filesystem;

namespace {

class Recorder : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ostrel-contacts-XXXXXX";
        dir_ = mkdtemp(tmpl);
        store_ = store::load_store(dir_);
        store_->accounts.write([](auto& l) {
            l.push_back(store::AccountRecord{"1", "Me@Example.com", "", "", "", {}, {}, "", "", {}, {}, {}});
        });
    }
    void TearDown() override {
        // The background writer may still be saving this test's contacts into the folder.
        wait_until_written();
        fs::remove_all(dir_);
    }
    ContactMap map() { return store_->contacts.read([](const ContactMap& m) { return m; }); }
    bool file_exists() { return fs::exists(dir_ / "contacts.json"); }

    fs::path dir_;
    std::unique_ptr<store::Store> store_;
};

}  // namespace

TEST_F(Recorder, OwnAutomatedAndUnusableAddressesAreNotRecorded) {
    for (const char* email : {"ME@example.COM", " me@example.com ", "no-reply@shop.example", "@x", "x@", "plain"}) {
        record_sender(*store_, Address{"Someone", email}, "2026-01-01T00:00:00Z");
    }
    record_sender(*store_, std::nullopt, "2026-01-01T00:00:00Z");
    EXPECT_TRUE(map().empty());
    wait_until_written();
    EXPECT_FALSE(file_exists()) << "nothing recorded, nothing written";
}

TEST_F(Recorder, CountsNamesAndDates) {
    record_sender(*store_, Address{std::nullopt, " Ann@Example.org "}, "2026-01-02T00:00:00Z");
    record_sender(*store_, Address{"  ", "ann@example.org"}, "2026-01-03T00:00:00Z");
    record_sender(*store_, Address{" Ann A. ", "ANN@example.org"}, "2026-01-01T00:00:00Z");
    record_sender(*store_, Address{"Other name", "ann@example.org"}, "");
    auto m = map();
    ASSERT_EQ(m.size(), 1u);
    auto& c = m.at("ann@example.org");
    EXPECT_EQ(c.email, "ann@example.org");
    EXPECT_EQ(c.count, 4u);
    EXPECT_EQ(c.name, " Ann A. ") << "the first non-blank name, as it came, is kept";
    EXPECT_EQ(c.last_used, "2026-01-03T00:00:00Z") << "an older or empty date leaves it";

    // The file is what load_store reads back.
    wait_until_written();
    auto again = store::load_store(dir_);
    EXPECT_EQ(again->contacts.read([](const ContactMap& mm) { return mm; }), m);
}

TEST_F(Recorder, CountStopsAtTheTop) {
    store_->contacts.write([](ContactMap& m) { m["a@b.c"] = store::Contact{"a@b.c", std::nullopt, 4294967295u, ""}; });
    record_sender(*store_, Address{std::nullopt, "a@b.c"}, "t");
    EXPECT_EQ(map().at("a@b.c").count, 4294967295u);
}

TEST_F(Recorder, UnwritableFileStillCountsInMemory) {
    fs::create_directory(dir_ / "contacts.json");  // a folder where the file should go
    record_sender(*store_, Address{std::nullopt, "a@b.c"}, "t");
    std::vector<pevo_core::MessageSummary> page(2);
    page[0].from = Address{std::nullopt, "a@b.c"};
    page[1].from = Address{std::nullopt, "d@e.f"};
    EXPECT_EQ(record_senders(*store_, page), 2u);
    wait_until_written();
    EXPECT_EQ(map().at("a@b.c").count, 2u);
    EXPECT_EQ(map().at("d@e.f").count, 1u);
    EXPECT_TRUE(fs::is_directory(dir_ / "contacts.json")) << "the failed writes changed nothing on disk";

    // Once the place is free again, the next write saves the whole map.
    fs::remove(dir_ / "contacts.json");
    record_sender(*store_, Address{std::nullopt, "a@b.c"}, "t");
    wait_until_written();
    EXPECT_EQ(store::load_store(dir_)->contacts.read([](const ContactMap& m) { return m; }), map());
}

// A page recorded at once and written once leaves the file that recording and
// rewriting after every sender left.
TEST_F(Recorder, OnePageOneWriteSameFile) {
    std::vector<pevo_core::MessageSummary> page;
    auto add = [&](std::optional<Address> from, std::string date) {
        pevo_core::MessageSummary m;
        m.from = std::move(from);
        m.date = std::move(date);
        page.push_back(std::move(m));
    };
    for (int i = 0; i < 30; ++i)
        add(Address{"Sender " + std::to_string(i % 7), "s" + std::to_string(i % 11) + "@x.test"},
            "2026-01-" + std::to_string(10 + i % 13) + "T00:00:00Z");
    add(std::nullopt, "2026-02-01T00:00:00Z");
    add(Address{"Me", "me@example.com"}, "2026-02-01T00:00:00Z");
    add(Address{"Bot", "noreply@x.test"}, "2026-02-01T00:00:00Z");
    add(Address{std::nullopt, " S3@X.test "}, "");

    // The old road, step by step: one use, then the whole map to the file.
    char tmpl[] = "/tmp/ostrel-contacts-old-XXXXXX";
    fs::path old_dir = mkdtemp(tmpl);
    ContactMap old_map;
    auto own = own_addresses(*store_);
    for (const auto& m : page)
        if (m.from && record_contact_use(old_map, m.from->email, m.from->name, m.date, own))
            ASSERT_TRUE(save_contacts_file(old_dir / "contacts.json", old_map));

    EXPECT_EQ(record_senders(*store_, page), 31u);
    wait_until_written();
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_EQ(map(), old_map);
    EXPECT_EQ(read(dir_ / "contacts.json"), read(old_dir / "contacts.json"));
    fs::remove_all(old_dir);
}

TEST(ContactsFile, LayoutAndOrder) {
    ContactMap m;
    EXPECT_EQ(serialize_contacts(m), "{}");
    m["k"] = store::Contact{"k@x", std::nullopt, 2, "t\"1"};
    EXPECT_EQ(serialize_contacts(m), "{\n  \"k\": {\n    \"email\": \"k@x\",\n    \"name\": null,\n    \"count\": 2,\n"
                                     "    \"lastUsed\": \"t\\\"1\"\n  }\n}");
    std::vector<store::Contact> list = {
        {"b@x", {}, 1, "2026"}, {"a@x", {}, 1, "2026"}, {"c@x", {}, 5, ""}, {"d@x", {}, 1, "2027"}};
    sort_contacts(list);
    std::vector<std::string> order;
    for (auto& c : list) order.push_back(c.email);
    EXPECT_EQ(order, (std::vector<std::string>{"c@x", "d@x", "a@x", "b@x"}));
}

TEST(ContactsTime, NowIsRfc3339WithOffset) {
    EXPECT_TRUE(std::regex_match(now_rfc3339(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
}
