// Runs scripts/drive on a batch of input lines and hands back what it wrote:
// the answers, and the lines of events, dialogs and opened addresses between
// them. For the integration tests of the commands.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawn so that the
// driver runs with the environment of the test, including variables set by setenv.
extern char** environ;

namespace ostrel_test {

// The result of one run. The defaults also stand for a run that could not be started: status -1
// and nothing written. A driver ended by a signal gives -1 as well.
struct DriveRun {
    int exit_status = -1;  // -1: killed after the time limit
    std::string output;    // everything written to standard output
    // One entry for each line of output. A line that is not JSON is kept as a discarded value, so
    // positions here match those in output; answers() passes over it, since contains() is false
    // for it.
    std::vector<nlohmann::ordered_json> lines;

    // The answer lines only ({"ok"}, {"error"}, {"rejected"}, {"invalid"}), in order.
    std::vector<nlohmann::ordered_json> answers() const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& l : lines)
            if (l.contains("ok") || l.contains("error") || l.contains("rejected") || l.contains("invalid"))
                out.push_back(l);
        return out;
    }
};

// Without the variable the current directory is taken, which works when the tests are started from
// the source root.
inline std::filesystem::path source_dir() {
    const char* s = std::getenv("OSTREL_SOURCE_DIR");
    return s ? s : ".";
}

// `input` is given to the driver whole, then its standard input is closed.
inline DriveRun run_drive(const std::filesystem::path& data_dir, const std::string& input,
                          std::optional<std::filesystem::path> dialogs = std::nullopt,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
    DriveRun run;
    char tmpl[] = "/tmp/ostrel-drive-in-XXXXXX";
    int in_fd = mkstemp(tmpl);
    if (in_fd < 0) return run;
    std::string in_path = tmpl;
    {
        // The stream is closed at the end of this block, so the whole input is in the file before
        // the driver opens it.
        std::ofstream(in_path, std::ios::binary) << input;
    }
    int out_pipe[2];
    if (pipe(out_pipe) != 0) return run;

    std::string script = (source_dir() / "scripts" / "drive").string();
    std::vector<std::string> args = {script, "--data-dir", data_dir.string()};
    if (dialogs) {
        args.push_back("--dialogs");
        args.push_back(dialogs->string());
    }
    // argv points into the strings of args, so it is filled only after the last push_back; growing
    // args later could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads the file as its standard input and writes standard output into the pipe.
    // Standard error is not redirected and shows up with the test's own.
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, script.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the read below would never see end of file after
    // the driver has exited.
    close(out_pipe[1]);
    close(in_fd);
    if (rc != 0) {
        close(out_pipe[0]);
        unlink(in_path.c_str());
        return run;
    }

    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    bool killed = false;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{out_pipe[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the deadline decides
        // whether to go on or kill.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = read(out_pipe[0], buf, sizeof buf);
        if (n <= 0) break;
        run.output.append(buf, static_cast<size_t>(n));
    }
    close(out_pipe[0]);
    int status = 0;
    // Also collects a killed driver, so that no zombie stays behind.
    waitpid(pid, &status, 0);
    unlink(in_path.c_str());
    run.exit_status = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;

    std::istringstream lines(run.output);
    // With exceptions turned off, an unreadable line becomes a discarded value instead of ending
    // the test.
    for (std::string l; std::getline(lines, l);)
        run.lines.push_back(nlohmann::ordered_json::parse(l, nullptr, false));
    return run;
}

// One input line.
inline std::string drive_line(std::string_view window, std::string_view cmd,
                              nlohmann::json args = nlohmann::json::object()) {
    // The newline is part of the result, so several calls can be joined with + into one batch.
    return nlohmann::json{{"window", window}, {"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n";
}

}  // namespace ostrel_test
