// A TCP relay on 127.0.0.1 in front of a plain IMAP or SMTP port that ends
// the client the test started: the first line the client sends that matches
// the cue is not forwarded; instead the relay sends SIGKILL to the one
// process it was aimed at and closes that connection both ways. Every other
// line, and every later connection, is relayed untouched, so the client can
// be started again through the same relay.
#pragma once

#include "tests/integration/schedule/loopback_relay.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel_test {

class KillRelay {
public:
    // `cue` sees every line the client sends (IMAP lines with their tag),
    // with the lines sent before it on the same connection, until it fired.
    using Cue = std::function<bool(const std::string& line, const std::vector<std::string>& earlier)>;
    KillRelay(int target_port, Cue cue)
        : cue_(std::move(cue)), relay_(target_port, [this](int client, int server) { pipe(client, server); }) {}

    int port() const { return relay_.port(); }
    // The process to kill; a relay not aimed yet forwards the cued line.
    void aim(pid_t pid) { target_ = pid; }
    bool fired() const { return fired_; }
    // The line that fired it.
    std::string fired_on() const {
        std::lock_guard lock(mutex_);
        return fired_on_;
    }
    // Waits until it fired (a state, polled), at most `limit`.
    bool wait_fired(std::chrono::seconds limit) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!fired_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return fired_;
    }

private:
    // Whether this line ends the client; called for lines in order.
    bool strikes(const std::string& line, std::vector<std::string>& earlier) {
        std::lock_guard lock(mutex_);
        if (fired_) return false;
        bool hit = cue_(line, earlier);
        earlier.push_back(line);
        if (!hit) return false;
        // The client was started just before it was aimed at: wait for the aim.
        for (int i = 0; i < 1000 && target_ <= 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (target_ <= 0) return false;
        fired_on_ = line;
        kill(target_, SIGKILL);
        fired_ = true;
        return true;
    }

    void pipe(int client, int server) {
        // Client bytes are forwarded a whole line at a time (literal bytes
        // go with the line they follow), so a cued line never reaches the server.
        std::string from_client;
        std::vector<std::string> earlier;
        char buf[65536];
        bool open = true;
        while (open && !relay_.stopping()) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(p, 2, 100) <= 0) continue;
            if (p[0].revents) {
                ssize_t n = recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                from_client.append(buf, static_cast<size_t>(n));
                size_t nl;
                while (open && (nl = from_client.find('\n')) != std::string::npos) {
                    std::string line = from_client.substr(0, nl + 1);
                    from_client.erase(0, nl + 1);
                    std::string text = line.substr(0, line.size() - (line.size() > 1 && line[line.size() - 2] == '\r' ? 2 : 1));
                    if (strikes(text, earlier)) open = false;
                    else if (!LoopbackRelay::write_all(server, line.data(), line.size())) open = false;
                }
                // A partial line (literal bytes without a line end yet) waits for the rest.
                if (open && from_client.size() > (1u << 20)) {
                    if (!LoopbackRelay::write_all(server, from_client.data(), from_client.size())) open = false;
                    from_client.clear();
                }
            }
            if (open && p[1].revents) {
                ssize_t n = recv(server, buf, sizeof buf, 0);
                if (n <= 0 || !LoopbackRelay::write_all(client, buf, static_cast<size_t>(n))) break;
            }
        }
    }

    Cue cue_;
    std::atomic<pid_t> target_{0};
    std::atomic<bool> fired_{false};
    std::string fired_on_;
    mutable std::mutex mutex_;
    LoopbackRelay relay_;  // last: its threads stop before the members above go
};

}  // namespace ostrel_test
