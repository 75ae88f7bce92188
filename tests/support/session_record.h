// What one user's IMAP sessions sent to dovecot, from dovecot's own record:
// sessions that start while the object lives are recorded (see the peers'
// env file). Gives the command lines without their tags.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/test_env.h"

namespace ostrel_test {

class SessionRecord {
public:
    explicit SessionRecord(const std::string& user)
        : dir_(std::filesystem::path(env("OSTREL_TEST_RAWLOG_DIR")) / user) {
        std::filesystem::create_directories(dir_);
        // dovecot's mail processes run as another user when the tests run as root.
        std::filesystem::permissions(dir_, std::filesystem::perms::all);
    }
    ~SessionRecord() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    SessionRecord(const SessionRecord&) = delete;
    SessionRecord& operator=(const SessionRecord&) = delete;

    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            if (e.path().extension() != ".in") continue;
            std::istringstream in(read_file(e.path()));
            // Each line: a time stamp, then the line as sent ("TAG COMMAND ...").
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                auto tag = line.find(' ');
                auto command = tag == std::string::npos ? tag : line.find(' ', tag + 1);
                if (command != std::string::npos) out.push_back(line.substr(command + 1));
            }
        }
        return out;
    }

private:
    std::filesystem::path dir_;
};

}  // namespace ostrel_test
