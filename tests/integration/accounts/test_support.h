// What the account tests share: the peers' variables, a fresh data folder,
// the provider fake's request log and the keyring.
#pragma once

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/keychain.h"
#include "tests/support/test_env.h"

namespace ostrel_test {

// An ofstream does not create folders, so the parents are made first. An existing file is
// replaced, and the temporary stream closes at the end of its statement, so the content is written
// out before the function returns.
inline void write_file(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Owns one uniquely named folder: the destructor removes it with everything inside, so the object
// must outlive whatever still uses `path`.
struct TempDir {
    TempDir() {
        // mkdtemp replaces the six X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/ostrel-accounts-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// The fake's request log, read from a mark on, so that requests of earlier
// cases (or of other tests) do not count.
class ProviderLog {
public:
    // The mark is the number of log lines present now: with 3 lines already there, requests()
    // starts at the fourth. Construct it before the action to be observed.
    explicit ProviderLog(std::string path = env("OSTREL_TEST_PROVIDER_LOG")) : path_(std::move(path)) {
        skip_ = lines().size();
    }
    // The file is read again on each call, so new requests show up. Should the log have become
    // shorter than the mark, min() keeps the range valid and the result is empty.
    std::vector<nlohmann::json> requests() const {
        auto all = lines();
        return std::vector<nlohmann::json>(all.begin() + static_cast<long>(std::min(skip_, all.size())), all.end());
    }
    // The requests whose body holds `needle`.
    std::vector<nlohmann::json> about(std::string_view needle) const {
        std::vector<nlohmann::json> out;
        for (auto& r : requests())
            if (r["body"].get<std::string>().find(needle) != std::string::npos) out.push_back(r);
        return out;
    }
    // A logged body is JSON text inside the JSON record, hence the second parse. A body that is
    // not JSON is passed over without an exception, and the whole record is returned, not the
    // parsed body.
    std::vector<nlohmann::json> events(std::string_view type) const {
        std::vector<nlohmann::json> out;
        for (auto& r : requests()) {
            if (r["path"] != "/api/v1/events") continue;
            auto body = nlohmann::json::parse(r["body"].get<std::string>(), nullptr, false);
            if (body.is_object() && body.value("type", "") == type) out.push_back(r);
        }
        return out;
    }
    // Waits (up to 10 s) until `pred` holds for the requests so far.
    bool wait_until(const std::function<bool(const ProviderLog&)>& pred) const {
        for (int i = 0; i < 100; ++i) {
            if (pred(*this)) return true;
            usleep(100 * 1000);
        }
        // One more look after the last sleep, for a request that arrived during it.
        return pred(*this);
    }

private:
    // A line that does not parse still takes its place as a discarded value, so positions keep
    // matching skip_.
    std::vector<nlohmann::json> lines() const {
        std::ifstream in(path_);
        std::vector<nlohmann::json> out;
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) out.push_back(nlohmann::json::parse(l, nullptr, false));
        return out;
    }
    std::string path_;
    size_t skip_ = 0;
};

inline constexpr const char* kServices[] = {"Ostrel Mail", "Ovelta", "Narvo"};

inline bool keyring_has(std::string_view service, std::string_view address) {
    return static_cast<bool>(ostrel_platform::keychain::find_password(service, address));
}

// A missing entry and an empty password both give an empty string; keyring_has tells them apart.
inline std::string keyring_password(std::string_view address) {
    auto p = ostrel_platform::keychain::find_password("Ostrel Mail", address);
    return p ? *p : std::string();
}

// Goes over every name in kServices, while keyring_password reads "Ostrel Mail" alone.
inline void keyring_clear(std::string_view address) {
    for (auto s : kServices) (void)ostrel_platform::keychain::delete_password(s, address);
}

// One stored account in the form of "accounts.json".
inline nlohmann::ordered_json account_json(const std::string& id, const std::string& email, int imap_port) {
    // ordered_json keeps the keys in this order in the file. The display name is the part before
    // the '@', or the whole text when there is none.
    return nlohmann::ordered_json{
        {"id", id},
        {"email", email},
        {"displayName", email.substr(0, email.find('@'))},
        {"providerId", "ostrel-test"},
        {"providerName", "Ostrel Test Mail"},
        {"imap", {{"host", "127.0.0.1"}, {"port", imap_port}, {"security", "starttls"}}},
        {"smtp", {{"host", "127.0.0.1"}, {"port", 1}, {"security", "starttls"}}},
        {"color", "#8764B8"},
        {"signature", "-- \nA"}};
}

// Overwrites the file, so `list` must hold all the accounts and not just a new one.
inline void write_accounts(const std::filesystem::path& data, const nlohmann::ordered_json& list) {
    write_file(data / "accounts.json", list.dump(2));
}

}  // namespace ostrel_test
