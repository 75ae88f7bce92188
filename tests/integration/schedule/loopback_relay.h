// What the test relays share: a port on 127.0.0.1 whose every connection is
// paired with a new connection to the target port and handed, on a thread of
// its own, to the relay's pipe; both sockets are closed when the pipe returns.
// Declare it as a relay's last member, so that it stops its threads before the
// members they use are gone.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel_test {

class LoopbackRelay {
public:
    using Pipe = std::function<void(int client, int server)>;
    LoopbackRelay(int target_port, Pipe pipe) : target_port_(target_port), pipe_(std::move(pipe)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 16);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;
    ~LoopbackRelay() {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        acceptor_.join();
        std::lock_guard lock(pipes_mutex_);
        for (auto& t : pipes_) t.join();
    }

    int port() const { return port_; }
    // A pipe's loop ends when this turns true.
    bool stopping() const { return stopping_; }

    static bool write_all(int fd, const char* data, size_t n) {
        while (n > 0) {
            ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            data += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return a;
    }

    void accept_loop() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int client = accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            std::lock_guard lock(pipes_mutex_);
            pipes_.emplace_back([this, client] { run(client); });
        }
    }

    void run(int client) {
        int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(target_port_);
        if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) pipe_(client, server);
        shutdown(client, SHUT_RDWR);
        shutdown(server, SHUT_RDWR);
        close(client);
        close(server);
    }

    int target_port_;
    Pipe pipe_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex pipes_mutex_;
    std::thread acceptor_;
    std::vector<std::thread> pipes_;
};

}  // namespace ostrel_test
