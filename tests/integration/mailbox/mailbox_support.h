// What the mailbox tests share: the peers' variables, a data folder holding
// one stored account (record in accounts.json, password in the private
// keyring), the independent IMAP client of imap_peer.py, and small messages.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/store/secrets.h"
#include "tests/support/test_env.h"
#include "tests/integration/drive/drive_client.h"

namespace ostrel_test {

// Single-quoted for the shell.
inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Runs a shell command; its standard output, trimmed of the last line break.
inline std::string run_output(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The independent IMAP client, logged in as one user of the peers.
class Peer {
public:
    Peer(std::string user, std::string password) : user_(std::move(user)), password_(std::move(password)) {}

    std::string run(const std::vector<std::string>& args) const {
        std::string cmd = "/usr/bin/python3 " +
                          shell_quote((source_dir() / "tests/integration/mailbox/imap_peer.py").string()) + " " +
                          shell_quote(user_) + " " + shell_quote(password_);
        for (const auto& a : args) cmd += " " + shell_quote(a);
        return run_output(cmd);
    }
    void create(const std::string& folder) const { run({"create", folder}); }
    void remove(const std::string& folder) const { run({"delete", folder}); }
    // The new UID.
    uint32_t append(const std::string& folder, const std::string& message, const std::string& flags = "",
                    long internal_date = 0) const {
        char tmpl[] = "/tmp/ostrel-mailbox-msg-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) return 0;
        close(fd);
        std::ofstream(tmpl, std::ios::binary) << message;
        std::vector<std::string> args = {"append", folder, tmpl, flags};
        if (internal_date) args.push_back(std::to_string(internal_date));
        std::string uid = run(args);
        unlink(tmpl);
        return uid.empty() ? 0 : static_cast<uint32_t>(std::stoul(uid));
    }
    void append_many(const std::string& folder, int count, const std::string& message,
                     const std::string& flags = "") const {
        char tmpl[] = "/tmp/ostrel-mailbox-msg-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) return;
        close(fd);
        std::ofstream(tmpl, std::ios::binary) << message;
        run({"append-many", folder, std::to_string(count), tmpl, flags});
        unlink(tmpl);
    }
    // uid -> flags, read with EXAMINE so that reading changes nothing.
    nlohmann::json flags(const std::string& folder) const { return nlohmann::json::parse(run({"flags", folder})); }
    int count(const std::string& folder) const { return std::stoi(run({"count", folder})); }
    void remove_flags(const std::string& folder, uint32_t uid, const std::string& flags) const {
        run({"remove-flags", folder, std::to_string(uid), flags});
    }
    // The names of the subscribed folders.
    nlohmann::json subscribed() const { return nlohmann::json::parse(run({"subscribed"})); }
    void add_flags(const std::string& folder, uint32_t uid, const std::string& flags) const {
        run({"add-flags", folder, std::to_string(uid), flags});
    }
    void expunge(const std::string& folder, const std::vector<uint32_t>& uids) const {
        std::vector<std::string> args = {"expunge", folder};
        for (auto u : uids) args.push_back(std::to_string(u));
        run(args);
    }

private:
    std::string user_, password_;
};

// A message in CRLF form from lines.
inline std::string eml(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

inline std::string simple_message(const std::string& subject, const std::string& from, const std::string& date,
                                  const std::string& extra_headers = "", const std::string& body = "Hello.") {
    std::string m = "From: " + from + "\r\nTo: bob@ostrel.test\r\nSubject: " + subject + "\r\nDate: " + date +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n" + extra_headers +
                    "\r\n" + body + "\r\n";
    return m;
}

// A data folder with one stored account on the peers' dovecot (STARTTLS),
// its password in the private keyring.
struct AccountFolder {
    std::filesystem::path root;
    std::filesystem::path data;
    std::string id = "acc-mailbox";
    std::string email;

    AccountFolder(const std::string& user, const std::string& password, const std::string& imap_port) : email(user) {
        char tmpl[] = "/tmp/ostrel-mailbox-XXXXXX";
        root = mkdtemp(tmpl);
        data = root / "data";
        std::filesystem::create_directories(data);
        nlohmann::ordered_json record = {
            {"id", id},
            {"email", user},
            {"displayName", "Mailbox Test"},
            {"providerId", "p-test"},
            {"providerName", "Test"},
            {"imap", {{"host", env("OSTREL_TEST_HOST")}, {"port", std::stoi(imap_port)}, {"security", "starttls"}}},
            {"smtp", {{"host", env("OSTREL_TEST_HOST")}, {"port", std::stoi(env("OSTREL_TEST_SMTP_PORT"))},
                      {"security", "starttls"}}},
            {"color", "#0F6CBD"},
            {"signature", ""},
        };
        std::ofstream(data / "accounts.json") << nlohmann::ordered_json::array({record}).dump(2);
        (void)ovelta_lib::secrets::save_password(user, password);
    }
    ~AccountFolder() { std::filesystem::remove_all(root); }

    // The file as it is: callers let the driver's contacts writer finish first
    // (DriveSession::wait_contacts_written).
    nlohmann::json contacts() const {
        auto text = read_file(data / "contacts.json");
        return text.empty() ? nlohmann::json::object() : nlohmann::json::parse(text);
    }
};

// The stored account of the peers' first user, with the provider service set
// to an address where nothing answers (no heartbeat or sign-in report leaves);
// null when the test does not run beside the peers.
inline std::unique_ptr<AccountFolder> first_user_account() {
    if (env("OSTREL_TEST_IMAP_PORT").empty()) return nullptr;
    setenv("PEVO_SERVER_URL", "http://192.0.2.1", 1);
    return std::make_unique<AccountFolder>(env("OSTREL_TEST_USER1"), env("OSTREL_TEST_PASS1"),
                                           env("OSTREL_TEST_IMAP_PORT"));
}

}  // namespace ostrel_test
