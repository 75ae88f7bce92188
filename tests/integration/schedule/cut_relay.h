// A TCP relay on 127.0.0.1 in front of a plain IMAP port that cuts one
// connection on cue: the first connection that sends a command line matching
// the cue is closed, both ways, right after the relay has forwarded that
// command's tagged completion to the client. Every other connection, and
// every later one, is relayed untouched.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel_test {

class CutRelay {
public:
    // `cue` sees each command line the client sends, without its tag.
    CutRelay(int target_port, std::function<bool(const std::string&)> cue)
        : target_port_(target_port), cue_(std::move(cue)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 16);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    CutRelay(const CutRelay&) = delete;
    CutRelay& operator=(const CutRelay&) = delete;
    ~CutRelay() {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (auto& t : pipes_) t.join();
    }

    int port() const { return port_; }
    // Whether the cut happened.
    bool cut() const { return cut_; }

private:
    void accept_loop() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int client = accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            std::lock_guard lock(mutex_);
            pipes_.emplace_back([this, client] { relay(client); });
        }
    }

    static bool write_all(int fd, const char* data, size_t n) {
        while (n > 0) {
            ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            data += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    void relay(int client) {
        int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(target_port_));
        if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(client);
            close(server);
            return;
        }
        std::string from_client, from_server, tag;
        char buf[65536];
        bool open = true;
        while (open && !stopping_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(p, 2, 100) <= 0) continue;
            if (p[0].revents) {
                ssize_t n = recv(client, buf, sizeof buf, 0);
                if (n <= 0 || !write_all(server, buf, static_cast<size_t>(n))) break;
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
                    if (!write_all(client, buf, static_cast<size_t>(n))) break;
                    continue;
                }
                from_server.append(buf, static_cast<size_t>(n));
                // Forward whole lines; the completion line is the last one sent.
                for (size_t nl; (nl = from_server.find("\r\n")) != std::string::npos;) {
                    std::string line = from_server.substr(0, nl + 2);
                    from_server.erase(0, nl + 2);
                    if (!write_all(client, line.data(), line.size())) open = false;
                    if (line.rfind(tag + " ", 0) == 0) {
                        cut_ = true;
                        open = false;
                        break;
                    }
                }
            }
        }
        shutdown(client, SHUT_RDWR);
        shutdown(server, SHUT_RDWR);
        close(client);
        close(server);
    }

    int target_port_;
    std::function<bool(const std::string&)> cue_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> armed_{false};
    std::atomic<bool> cut_{false};
    std::mutex mutex_;
    std::thread acceptor_;
    std::vector<std::thread> pipes_;
};

}  // namespace ostrel_test
