// The persisted part of the application state: the data folder, the device
// id, the stored accounts, the recently used addresses and the address book,
// and the readers and writers of their files.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "app/base/command_error.h"

namespace ovelta_lib::store {

inline constexpr std::string_view kAccountsFile = "accounts.json";
inline constexpr std::string_view kContactsFile = "contacts.json";
inline constexpr std::string_view kAddressBookFile = "address_book.json";
// The scheduled messages being sent, per account (app/sync/send_records.h).
inline constexpr std::string_view kSendRecordsFile = "scheduled-sends.json";
inline constexpr std::string_view kDeviceIdFile = "device-id";
// State files are created readable and writable by their owner only.
inline constexpr unsigned kStateFileMode = 0600;

enum class Security { Tls, Starttls, Plain };

std::string_view security_text(Security s);  // "tls", "starttls", "plain"

struct Endpoint {
    std::string host;
    uint16_t port = 0;
    Security security = Security::Tls;
    bool operator==(const Endpoint&) const = default;
};

struct AccountRecord {
    std::string id;
    std::string email;
    std::string display_name;
    std::string provider_id;
    std::string provider_name;
    Endpoint imap;
    Endpoint smtp;
    std::string color;
    std::string signature;
    // Data of the interface, held as parsed JSON (object members sorted by key).
    std::optional<nlohmann::json> signatures;
    std::optional<nlohmann::json> templates;
    std::optional<nlohmann::json> categories;
    bool operator==(const AccountRecord&) const = default;
};

struct Contact {
    std::string email;
    std::optional<std::string> name;
    uint32_t count = 0;
    std::string last_used;
    bool operator==(const Contact&) const = default;
};

// A value behind a lock. `read()`/`write()` hand out a guard and a reference.
template <typename T, typename Mutex>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    template <typename Fn>
    auto read(Fn&& fn) const {
        std::shared_lock lock(mutex_);
        return fn(static_cast<const T&>(value_));
    }
    template <typename Fn>
    auto write(Fn&& fn) {
        std::unique_lock lock(mutex_);
        return fn(value_);
    }

private:
    mutable Mutex mutex_;
    T value_;
};

struct Store {
    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    // Waits for a queued write of this store's contacts file (contacts.h).
    ~Store();

    std::filesystem::path data_dir;
    std::string device_id;
    Locked<std::vector<AccountRecord>, std::shared_mutex> accounts;
    // Whether the list is what "accounts.json" says: it was read, or there was
    // none. After a file that could not be read, a password in the keychain
    // may still belong to an account of the file set aside.
    bool accounts_known = false;
    Locked<std::unordered_map<std::string, Contact>, std::shared_mutex> contacts;
    Locked<nlohmann::json, std::shared_mutex> address_book;
};

// Loads the store from the data folder; never fails (see store.cpp).
std::unique_ptr<Store> load_store(const std::filesystem::path& data_dir);

// The strict reader of "accounts.json": the whole list, or nothing when the file is refused.
std::optional<std::vector<AccountRecord>> parse_account_list(std::string_view content);

// The byte-exact writer of "accounts.json".
std::string serialize_account_list(const std::vector<AccountRecord>& accounts);

// Writes the current list to "accounts.json". Takes the read lock itself: callers
// release the write lock first.
CommandResult<void> save_accounts_file(const Store& store);

// Copies of stored records; nothing when no record matches.
// A copy of every stored record, in stored order, taken under the read lock.
std::vector<AccountRecord> all_accounts(const Store& store);
std::optional<AccountRecord> find_account(const Store& store, std::string_view id);
std::optional<AccountRecord> find_account_by_email(const Store& store, std::string_view email);
std::string default_account_color(const Store& store);

// Replaces a file so that it always holds its old or its new content whole:
// a hidden temporary file in the same folder, a full sync, a rename. Without
// `sync` the content is whole across a crash of the program, not of the machine.
std::error_code write_file_safely(const std::filesystem::path& target, std::string_view content, bool sync = true);

// A fresh version-4 UUID, 36 lower-case characters.
std::string new_uuid_v4();

}  // namespace ovelta_lib::store
