// Delivery to the test dovecot over LMTP (RFC 2033), one recipient a
// transaction, so that the one reply after DATA is the whole answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace ostrel_test {

class Lmtp {
public:
    explicit Lmtp(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        ok_ = reply().starts_with("220") && say("LHLO ostrel.test\r\n").starts_with("250");
    }
    ~Lmtp() {
        if (fd_ >= 0) {
            (void)say("QUIT\r\n");
            close(fd_);
        }
    }
    Lmtp(const Lmtp&) = delete;
    Lmtp& operator=(const Lmtp&) = delete;

    // True when the server answered 250 at the end of DATA; `message` has CRLF line ends.
    bool deliver(const std::string& to, const std::string& message) {
        if (!ok_) return false;
        if (!say("MAIL FROM:<sender@ostrel.test>\r\n").starts_with("250")) return false;
        if (!say("RCPT TO:<" + to + ">\r\n").starts_with("250")) return false;
        if (!say("DATA\r\n").starts_with("354")) return false;
        std::string body;
        size_t at = 0;
        while (at < message.size()) {
            size_t end = message.find("\r\n", at);
            std::string l = message.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (l.starts_with(".")) body += ".";
            body += l + "\r\n";
            if (end == std::string::npos) break;
            at = end + 2;
        }
        return say(body + ".\r\n").starts_with("250");
    }

private:
    std::string say(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return "";
            sent += static_cast<size_t>(n);
        }
        return reply();
    }
    // One whole reply: its last line is "NNN " rather than "NNN-".
    std::string reply() {
        std::string all;
        while (true) {
            size_t start = 0;
            for (size_t nl; (nl = all.find("\r\n", start)) != std::string::npos; start = nl + 2)
                if (nl - start >= 4 && all[start + 3] == ' ') return all.substr(start);
            char buf[1024];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return "";
            all.append(buf, static_cast<size_t>(n));
        }
    }

    int fd_ = -1;
    bool ok_ = false;
};

}  // namespace ostrel_test
