// A TCP relay on 127.0.0.1 in front of a plain IMAP port that cuts one
// connection on cue: the first connection that sends a command line matching
// the cue is closed, both ways, right after the relay has forwarded that
// command's tagged completion to the client. Every other connection, and
// every later one, is relayed untouched.
#pragma once

#include "tests/integration/schedule/loopback_relay.h"

#include <atomic>
#include <functional>
#include <string>

namespace ostrel_test {

class CutRelay {
public:
    // `cue` sees each command line the client sends, without its tag.
    CutRelay(int target_port, std::function<bool(const std::string&)> cue)
        : cue_(std::move(cue)), relay_(target_port, [this](int client, int server) { pipe(client, server); }) {}

    int port() const { return relay_.port(); }
    // Whether the cut happened.
    bool cut() const { return cut_; }

private:
    void pipe(int client, int server) {
        std::string from_client, from_server, tag;
        char buf[65536];
        bool open = true;
        while (open && !relay_.stopping()) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(p, 2, 100) <= 0) continue;
            if (p[0].revents) {
                ssize_t n = recv(client, buf, sizeof buf, 0);
                if (n <= 0 || !LoopbackRelay::write_all(server, buf, static_cast<size_t>(n))) break;
                from_client.append(buf, static_cast<size_t>(n));
                for (size_t nl; (nl = from_client.find("\r\n")) != std::string::npos;) {
                    std::string line = from_client.substr(0, nl);
                    from_client.erase(0, nl + 2);
                    auto sp = line.find(' ');
                    if (tag.empty() && sp != std::string::npos && cue_(line.substr(sp + 1))) {
                        bool expected = false;
                        if (armed_.compare_exchange_strong(expected, true)) tag = line.substr(0, sp);
                    }
                }
            }
            if (p[1].revents) {
                ssize_t n = recv(server, buf, sizeof buf, 0);
                if (n <= 0) break;
                if (tag.empty()) {
                    if (!LoopbackRelay::write_all(client, buf, static_cast<size_t>(n))) break;
                    continue;
                }
                from_server.append(buf, static_cast<size_t>(n));
                // Forward whole lines; the completion line is the last one sent.
                for (size_t nl; (nl = from_server.find("\r\n")) != std::string::npos;) {
                    std::string line = from_server.substr(0, nl + 2);
                    from_server.erase(0, nl + 2);
                    if (!LoopbackRelay::write_all(client, line.data(), line.size())) open = false;
                    if (line.rfind(tag + " ", 0) == 0) {
                        cut_ = true;
                        open = false;
                        break;
                    }
                }
            }
        }
    }

    std::function<bool(const std::string&)> cue_;
    std::atomic<bool> armed_{false};
    std::atomic<bool> cut_{false};
    LoopbackRelay relay_;  // last: its threads stop before the members above go
};

}  // namespace ostrel_test
