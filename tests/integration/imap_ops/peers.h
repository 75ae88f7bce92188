// The dovecot of scripts/test-servers: the shared instance (its variables are
// in the environment) or a private one started with variants for a test.
#pragma once

#include "core/endpoint.h"
#include "core/imap/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace peers {

struct Peers {
    std::string host;
    uint16_t imap = 0;
    std::string user;
    std::string pass;
    std::string maildir;

    bool present() const { return !host.empty() && imap != 0 && !user.empty(); }

    // Plain to the loopback: the TLS roads have their own tests.
    pevo_core::ServerSettings settings() const {
        pevo_core::ServerSettings s;
        s.login = user;
        s.imap = pevo_core::Endpoint{host, imap, pevo_core::Security::Plain};
        s.smtp = pevo_core::Endpoint{host, 1, pevo_core::Security::Plain};
        return s;
    }
};

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline Peers from_vars(const std::map<std::string, std::string>& v, const std::string& user_key = "1") {
    auto get = [&](const std::string& k) {
        auto it = v.find(k);
        return it == v.end() ? std::string() : it->second;
    };
    Peers p;
    p.host = get("OSTREL_TEST_HOST");
    p.imap = static_cast<uint16_t>(std::atoi(get("OSTREL_TEST_IMAP_PORT").c_str()));
    p.user = get("OSTREL_TEST_USER" + user_key);
    p.pass = get("OSTREL_TEST_PASS" + user_key);
    p.maildir = get("OSTREL_TEST_MAILDIR");
    return p;
}

inline Peers shared() {
    std::map<std::string, std::string> v;
    for (auto k : {"OSTREL_TEST_HOST", "OSTREL_TEST_IMAP_PORT", "OSTREL_TEST_USER1", "OSTREL_TEST_PASS1",
                   "OSTREL_TEST_MAILDIR"})
        v[k] = env(k);
    return from_vars(v);
}

// KEY='value' lines of DIR/env.
inline std::map<std::string, std::string> read_env_file(const std::string& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
        out[line.substr(0, eq)] = value;
    }
    return out;
}

inline std::string unique(const std::string& stem) {
    std::random_device rd;
    return stem + "-" + std::to_string(rd() % 1000000);
}

// A private instance with variants, stopped when the value goes.
class Instance {
public:
    explicit Instance(const std::string& variants) {
        dir_ = "/tmp/ostrel-ops-" + unique("peers");
        std::string script = env("OSTREL_SOURCE_DIR") + "/scripts/test-servers";
        std::string cmd = script + " start " + dir_ + " " + variants + " >/dev/null 2>&1";
        started_ = std::system(cmd.c_str()) == 0;
        if (started_) peers_ = from_vars(read_env_file(dir_ + "/env"));
    }
    ~Instance() {
        std::string cmd = env("OSTREL_SOURCE_DIR") + "/scripts/test-servers stop " + dir_ + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not stop %s\n", dir_.c_str());
    }
    bool started() const { return started_ && peers_.present(); }
    const Peers& peers() const { return peers_; }

private:
    std::string dir_;
    bool started_ = false;
    Peers peers_;
};

}  // namespace peers
