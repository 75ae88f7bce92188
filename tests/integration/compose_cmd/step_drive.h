// scripts/drive with a dialog script, fed one line at a time: each line is
// written only once the answer of the one before it is out, for the cases
// where one command must have finished before the next starts (a file is
// picked before the message naming it is saved).
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/drive/drive_client.h"

namespace ostrel_test {

// Every line the driver wrote (answers and the shell's lines), in order.
inline std::vector<nlohmann::ordered_json> run_drive_in_steps(const std::filesystem::path& data_dir,
                                                              const std::vector<std::string>& input,
                                                              const std::filesystem::path& dialogs,
                                                              std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::vector<nlohmann::ordered_json> lines;
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return lines;
    std::string script = (source_dir() / "scripts" / "drive").string();
    std::vector<std::string> args = {script, "--data-dir", data_dir.string(), "--dialogs", dialogs.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, script.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (rc != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        return lines;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string pending;
    for (const auto& line : input) {
        if (write(in_pipe[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
        bool answered = false;
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_pipe[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[65536];
            ssize_t n = read(out_pipe[0], buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                auto l = nlohmann::ordered_json::parse(pending.substr(0, nl), nullptr, false);
                pending.erase(0, nl + 1);
                if (l.contains("ok") || l.contains("error") || l.contains("rejected") || l.contains("invalid"))
                    answered = true;
                lines.push_back(std::move(l));
            }
        }
        if (!answered) break;
    }
    close(in_pipe[1]);
    // The lines written after the last answer (none expected) are dropped.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out_pipe[0]);
    return lines;
}

}  // namespace ostrel_test
