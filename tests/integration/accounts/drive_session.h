// scripts/drive kept running: one input line at a time, each answer awaited
// before the next line goes, and the event lines collected as they come. For
// the cases whose order matters (a session opened before the account is
// removed) and for what happens in the background (the heartbeat, the
// sign-out report) while the driver is still alive.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/drive/drive_client.h"

namespace ostrel_test {

class DriveSession {
public:
    // With `dialogs`, the driver answers dialogs from that script (--dialogs).
    explicit DriveSession(const std::filesystem::path& data_dir,
                          const std::optional<std::filesystem::path>& dialogs = std::nullopt) {
        int in_pipe[2], out_pipe[2];
        if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return;
        std::string script = (source_dir() / "scripts" / "drive").string();
        std::vector<std::string> args = {script, "--data-dir", data_dir.string()};
        if (dialogs) args.insert(args.end(), {"--dialogs", dialogs->string()});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
        posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
        if (posix_spawn(&pid_, script.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in_pipe[0]);
        close(out_pipe[1]);
        in_ = in_pipe[1];
        out_ = out_pipe[0];
    }
    DriveSession(const DriveSession&) = delete;
    DriveSession& operator=(const DriveSession&) = delete;
    ~DriveSession() {
        if (pid_ > 0 && exit_status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
    }

    bool started() const { return pid_ > 0; }
    // The driver's process (scripts/drive execs it), for a test that ends it itself.
    pid_t pid() const { return pid_; }

    // Sends one command and waits for its answer line; nothing after the limit.
    std::optional<nlohmann::ordered_json> call(std::string_view cmd, nlohmann::json args = nlohmann::json::object(),
                                               std::string_view window = "main",
                                               std::chrono::seconds limit = std::chrono::seconds(60)) {
        return send(drive_line(window, cmd, std::move(args)), limit);
    }

    // Sends one input line as it is (a whole line, or something that is not
    // one) and waits for its answer line; nothing after the limit.
    std::optional<nlohmann::ordered_json> send(const std::string& line, std::chrono::seconds limit) {
        if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
        return wait_for([](const nlohmann::ordered_json& l) { return is_answer(l); }, limit);
    }

    // Sends one command without waiting: the driver runs it beside those sent
    // before (a cancel while a job runs). Its answer comes in input order;
    // next_answer takes the answers one by one.
    bool post(std::string_view cmd, nlohmann::json args = nlohmann::json::object(), std::string_view window = "main") {
        std::string line = drive_line(window, cmd, std::move(args));
        return write(in_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    std::optional<nlohmann::ordered_json> next_answer(std::chrono::seconds limit = std::chrono::seconds(60)) {
        return wait_for([](const nlohmann::ordered_json& l) { return is_answer(l); }, limit);
    }

    // Waits until the driver has written every "contacts.json" asked for so
    // far; the commands answer before the file is written.
    bool wait_contacts_written(std::chrono::seconds limit = std::chrono::seconds(30)) {
        auto a = send("{\"wait\": \"contacts\"}\n", limit);
        return a && a->contains("ok");
    }

    // Waits for a line that is not an answer and satisfies `match`, among
    // those seen so far or still to come.
    std::optional<nlohmann::ordered_json> wait_for_event(std::function<bool(const nlohmann::ordered_json&)> match,
                                                         std::chrono::seconds limit) {
        for (const auto& e : events_)
            if (match(e)) return e;
        return wait_for([&](const nlohmann::ordered_json& l) { return !is_answer(l) && match(l); }, limit);
    }

    const std::vector<nlohmann::ordered_json>& events() const { return events_; }
    // Every line taken from the driver so far, answers and events, in order.
    const std::vector<nlohmann::ordered_json>& transcript() const { return transcript_; }

    // Ends the input and waits for the driver to exit; its exit status.
    int finish(std::chrono::seconds limit = std::chrono::seconds(30)) {
        close(in_);
        in_ = -1;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
                return exit_status_;
            }
            drain(std::chrono::milliseconds(50));
        }
        return -1;
    }

private:
    static bool is_answer(const nlohmann::ordered_json& l) {
        return l.contains("ok") || l.contains("error") || l.contains("rejected") || l.contains("invalid");
    }

    // Reads what is there within `wait`; complete lines go to `lines_`.
    void drain(std::chrono::milliseconds wait) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
        char buf[65536];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return;
        pending_.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
            lines_.push_back(nlohmann::ordered_json::parse(pending_.substr(0, nl), nullptr, false));
            pending_.erase(0, nl + 1);
        }
    }

    std::optional<nlohmann::ordered_json> wait_for(const std::function<bool(const nlohmann::ordered_json&)>& match,
                                                   std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            while (!lines_.empty()) {
                auto l = std::move(lines_.front());
                lines_.erase(lines_.begin());
                bool hit = match(l);
                transcript_.push_back(l);
                if (!is_answer(l)) events_.push_back(l);
                if (hit) return l;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            drain(std::min(left, std::chrono::milliseconds(200)));
        }
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int exit_status_ = -1;
    std::string pending_;
    std::vector<nlohmann::ordered_json> lines_;
    std::vector<nlohmann::ordered_json> events_;
    std::vector<nlohmann::ordered_json> transcript_;
};

}  // namespace ostrel_test
