// Passwords against the real Secret Service of the test peers' private D-Bus session.
#include <gtest/gtest.h>

#include "app/store/secrets.h"
#include "app/store/store.h"
#include "platform/keychain.h"

using namespace ovelta_lib;
namespace keychain = ostrel_platform::keychain;

namespace {

class Keychain : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through scripts/with-test-servers";
        // A fresh address per test, so runs never see each other's entries.
        address_ = "User." + store::new_uuid_v4().substr(0, 8) + "@Example.ORG";
        account_ = secrets::keychain_account(address_);
    }
    void TearDown() override { secrets::delete_password(address_); }

    std::optional<std::string> raw(std::string_view service) {
        auto r = keychain::find_password(service, account_);
        if (!r) {
            EXPECT_TRUE(r.error().no_entry) << r.error().text;
            return std::nullopt;
        }
        return *r;
    }

    std::string address_, account_;
};

}  // namespace

TEST_F(Keychain, SaveAndReadInAnyCase) {
    ASSERT_TRUE(secrets::save_password(address_, "s3cret \xD8\xB3"));
    auto upper = secrets::read_password(address_);
    ASSERT_TRUE(upper);
    EXPECT_EQ(*upper, "s3cret \xD8\xB3");
    std::string lower = account_;
    auto again = secrets::read_password(lower);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *upper);
    EXPECT_EQ(raw("Ostrel Mail"), "s3cret \xD8\xB3");

    ASSERT_TRUE(secrets::save_password(address_, "changed"));
    EXPECT_EQ(*secrets::read_password(address_), "changed") << "saving replaces the item";
}

TEST_F(Keychain, MissingEntryIsAnAuthFailure) {
    auto r = secrets::read_password(address_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (CommandError{"auth", "No saved password for this account"}));
}

TEST_F(Keychain, LegacyEntryIsMovedOnRead) {
    ASSERT_TRUE(keychain::set_password("Narvo", account_, "from-narvo"));
    auto r = secrets::read_password(address_);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "from-narvo");
    EXPECT_EQ(raw("Ostrel Mail"), "from-narvo");
    EXPECT_EQ(raw("Narvo"), std::nullopt);
    EXPECT_EQ(raw("Ovelta"), std::nullopt);
}

TEST_F(Keychain, OlderServiceWinsAndBothAreCleared) {
    ASSERT_TRUE(keychain::set_password("Ovelta", account_, "from-ovelta"));
    ASSERT_TRUE(keychain::set_password("Narvo", account_, "from-narvo"));
    EXPECT_EQ(*secrets::read_password(address_), "from-ovelta");
    EXPECT_EQ(raw("Ostrel Mail"), "from-ovelta");
    EXPECT_EQ(raw("Ovelta"), std::nullopt);
    EXPECT_EQ(raw("Narvo"), std::nullopt);
}

TEST_F(Keychain, SaveClearsLegacyAndDeleteClearsAll) {
    ASSERT_TRUE(keychain::set_password("Ovelta", account_, "old"));
    ASSERT_TRUE(secrets::save_password(address_, "new"));
    EXPECT_EQ(raw("Ovelta"), std::nullopt);

    ASSERT_TRUE(keychain::set_password("Narvo", account_, "older"));
    secrets::delete_password(address_);
    for (auto service : {"Ostrel Mail", "Ovelta", "Narvo"}) EXPECT_EQ(raw(service), std::nullopt) << service;
    secrets::delete_password(address_);  // nothing left: still fine
}

TEST(KeychainAccount, FullUnicodeLowerCase) {
    EXPECT_EQ(secrets::keychain_account("\xC3\x89LAN@EXAMPLE.COM"), "\xC3\xA9lan@example.com");
    // U+0130 (I with dot above) lower-cases to two characters: i and U+0307.
    EXPECT_EQ(secrets::keychain_account("\xC4\xB0@x"), "i\xCC\x87@x");
}
