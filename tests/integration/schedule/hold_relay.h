// A TCP relay on 127.0.0.1 in front of a plain IMAP port that holds one
// connection on cue: once the client sent a command line matching the cue,
// nothing more of the server's reaches that client, so it waits for an answer
// that never comes. The client's lines still go to the server. Every other
// connection is relayed untouched.
#pragma once

#include "tests/integration/schedule/loopback_relay.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace ostrel_test {

class HoldRelay {
public:
    // `cue` sees each command line the client sends, without its tag.
    HoldRelay(int target_port, std::function<bool(const std::string&)> cue)
        : cue_(std::move(cue)), relay_(target_port, [this](int client, int server) { pipe(client, server); }) {}

    int port() const { return relay_.port(); }
    bool held() const { return held_; }
    // Waits until a connection is held (a state, polled), at most `limit`.
    bool wait_held(std::chrono::seconds limit) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!held_) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    void pipe(int client, int server) {
        std::string from_client;
        bool holding = false;
        char buf[65536];
        while (!relay_.stopping()) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(p, 2, 100) <= 0) continue;
            if (p[0].revents) {
                ssize_t n = recv(client, buf, sizeof buf, 0);
                if (n <= 0 || !LoopbackRelay::write_all(server, buf, static_cast<size_t>(n))) return;
                from_client.append(buf, static_cast<size_t>(n));
                for (size_t nl; !holding && (nl = from_client.find("\r\n")) != std::string::npos;) {
                    std::string line = from_client.substr(0, nl);
                    from_client.erase(0, nl + 2);
                    auto sp = line.find(' ');
                    if (sp == std::string::npos || !cue_(line.substr(sp + 1))) continue;
                    bool expected = false;
                    if (taken_.compare_exchange_strong(expected, true)) {
                        holding = true;
                        held_ = true;
                    }
                }
            }
            if (p[1].revents) {
                ssize_t n = recv(server, buf, sizeof buf, 0);
                if (n <= 0) return;
                if (!holding && !LoopbackRelay::write_all(client, buf, static_cast<size_t>(n))) return;
            }
        }
    }

    std::function<bool(const std::string&)> cue_;
    std::atomic<bool> taken_{false};
    std::atomic<bool> held_{false};
    LoopbackRelay relay_;  // last: its threads stop before the members above go
};

}  // namespace ostrel_test
