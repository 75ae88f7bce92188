#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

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

// Keys fold the case of every letter, plain ASCII or not, and the user's own
// addresses are known in any case.
TEST(ContactKey, CaseFoldedWhateverTheLetters) {
    const std::vector<std::string> own = {"me@example.com", "\xc3\xbcli@example.org"};  // üli@
    struct Case {
        const char* address;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {" Ann.Lee@Example.ORG\t", "ann.lee@example.org"},
        {"\xc3\x89MILE@Caf\xc3\xa9.example", "\xc3\xa9mile@caf\xc3\xa9.example"},  // ÉMILE@Café → émile@café
        {"\xd0\x9b\xd0\x95\xd0\x9d\xd0\x90@x.test", "\xd0\xbb\xd0\xb5\xd0\xbd\xd0\xb0@x.test"},  // ЛЕНА → лена
        {"ME@EXAMPLE.COM", std::nullopt},
        {"\xc3\x9cLI@Example.org", std::nullopt},  // ÜLI@, one of the user's own
    };
    for (const auto& c : cases) EXPECT_EQ(contact_key(c.address, own), c.key) << c.address;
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

// Pages listed one after another, each with senders of its own and one seen
// on every page, while the file is asked for now and then (a write runs while
// later pages are recorded): the file ends up holding every count.
TEST_F(Recorder, BurstOfPagesReachesTheFile) {
    constexpr int kPages = 200;
    std::thread lister([&] {
        for (int p = 0; p < kPages; ++p) {
            std::vector<pevo_core::MessageSummary> page(4);
            for (int i = 0; i < 4; ++i) {
                std::string who = i == 0 ? "every@x.test" : "p" + std::to_string(p) + "-" + std::to_string(i) + "@x.test";
                page[i].from = Address{std::nullopt, who};
                page[i].date = "2026-01-01T00:00:" + std::to_string(10 + p % 50) + "Z";
            }
            record_senders(*store_, page);
        }
    });
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        while (!done) wait_until_written();
    });
    lister.join();
    done = true;
    waiter.join();
    wait_until_written();

    auto m = map();
    EXPECT_EQ(m.size(), 1u + 3u * kPages);
    EXPECT_EQ(m.at("every@x.test").count, static_cast<uint32_t>(kPages));
    EXPECT_EQ(store::load_store(dir_)->contacts.read([](const ContactMap& mm) { return mm; }), m);
}

// A store that goes away has its waiting write done first, without anyone
// asking for the file.
TEST_F(Recorder, StoreEndWritesWhatWaits) {
    std::vector<pevo_core::MessageSummary> page(2);
    page[0].from = Address{"Ann", "ann@x.test"};
    page[0].date = "2026-03-01T00:00:00Z";
    page[1].from = Address{std::nullopt, "bo@x.test"};
    ASSERT_EQ(record_senders(*store_, page), 2u);
    ASSERT_EQ(record_senders(*store_, page), 2u);
    auto before = map();
    store_.reset();
    EXPECT_EQ(store::load_store(dir_)->contacts.read([](const ContactMap& mm) { return mm; }), before);
    EXPECT_EQ(before.at("ann@x.test").count, 2u);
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

namespace {

std::vector<std::string> emails(const std::vector<store::Contact>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.email);
    return out;
}

}  // namespace

// Names are folded once and kept, so each change of a record must show in the
// next list: the new name found, the old one no longer.
TEST_F(Recorder, ListFollowsEveryChangeOfTheNames) {
    using List = std::vector<std::string>;
    auto list = [&](const char* q) { return emails(matching_contacts(*store_, std::string(q))); };
    auto put = [&](const std::string& email, std::optional<std::string> name) {
        store_->contacts.write([&](ContactMap& m) { m[email] = store::Contact{email, std::move(name), 1, "t"}; });
    };
    put("e1@x.test", "Émile Ünal");
    put("s1@x.test", "Sara Haddad");
    EXPECT_EQ(list(" ÜNAL "), List{"e1@x.test"});
    EXPECT_EQ(list("HADDAD"), List{"s1@x.test"});

    // changed, in place and through the recorder (a contact first seen without a name)
    put("e1@x.test", "Zoë Berg");
    put("s1@x.test", "Ленa Петрова");
    record_sender(*store_, Address{std::nullopt, "n1@x.test"}, "t");
    record_sender(*store_, Address{"Ünal Kaya", "n1@x.test"}, "t");
    EXPECT_EQ(list("ünal"), List{"n1@x.test"}) << "the old name no longer matches";
    EXPECT_EQ(list("ZOË"), List{"e1@x.test"});
    EXPECT_EQ(list("петрова"), List{"s1@x.test"});
    EXPECT_EQ(list("haddad"), List{});

    // removed
    store_->contacts.write([](ContactMap& m) { m.erase("e1@x.test"); });
    EXPECT_EQ(list("zoë"), List{});

    // the whole map replaced, as a load from the file does
    wait_until_written();
    ContactMap other;
    other["o1@x.test"] = store::Contact{"o1@x.test", "Émile Ünal", 1, "t"};
    store_->contacts.write([&](ContactMap& m) { m = other; });
    EXPECT_EQ(list("ünal"), List{"o1@x.test"});
    EXPECT_EQ(list("петрова"), List{});
    ASSERT_TRUE(save_contacts_file(dir_ / "contacts.json", other));
    EXPECT_EQ(emails(matching_contacts(*store::load_store(dir_), std::string("émile"))), List{"o1@x.test"});

    // far more renames than contacts: names no longer held are let go, and what is held still matches
    int missed = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string name = "Ünal " + std::to_string(i) + " Ö";
        put("o1@x.test", name);
        if (list(("ünal " + std::to_string(i) + " ö").c_str()) != List{"o1@x.test"}) ++missed;
    }
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(list("ünal 2998 ö"), List{});
}

// The list is ordered without copying the records; it must come out as
// sort_contacts orders the copies, also where lastUsed texts agree in their
// first 16 bytes, are prefixes of one another, empty, or hold a zero byte.
TEST_F(Recorder, ListOrderIsTheSortOfTheRecords) {
    const std::vector<store::Contact> records = {
        {"a@x", std::nullopt, 3, "2026-01-01T00:00:00+00:00"},
        {"b@x", std::nullopt, 3, "2026-01-01T00:00:00.5+00:00"},
        {"c@x", std::nullopt, 3, "2026-01-01T00:00:00+00:00"},
        {"d@x", std::nullopt, 3, "2026-01-01T00:00"},
        {"e@x", std::nullopt, 3, "2026-01-01T00:00"},
        {"f@x", std::nullopt, 3, std::string("2026-01-01T00:00\0", 17)},
        {"g@x", std::nullopt, 3, ""},
        {"h@x", std::nullopt, 4294967295u, ""},
        {"i@x", std::nullopt, 0, "2027"},
        {"j@x", std::nullopt, 3, "2026-01-01T00:00:01+00:00"},
        {"k@x", std::nullopt, 3, "2026-01-01T00:00:01+00:00"},
        {"l@x", std::nullopt, 3, "2026-01-01T00:00:00+01:00"},
    };
    store_->contacts.write([&](ContactMap& m) {
        for (const auto& c : records) m[c.email] = c;
        // A hand-edited file may hold one address under two keys.
        m["twin"] = store::Contact{"a@x", "Twin", 3, "2026-01-01T00:00:00+00:00"};
    });
    std::vector<store::Contact> expected;
    store_->contacts.read([&](const ContactMap& m) {
        for (const auto& [key, c] : m) expected.push_back(c);
        return 0;
    });
    sort_contacts(expected);
    EXPECT_EQ(matching_contacts(*store_, std::nullopt), expected);
    EXPECT_EQ(matching_contacts(*store_, std::string("  ")), expected);
}
