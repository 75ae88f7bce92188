// What the watcher tests share: an application run in this process with a
// shell that records every "mail-event" with the time it came, an account of
// the peers for it, and dovecot's own view of who is connected.
#pragma once

#include <condition_variable>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/shell/setup.h"
#include "app/state/teardown.h"
#include "app/store/contacts.h"
#include "app/sync/background.h"
#include "tests/integration/mailbox/mailbox_support.h"
#include "tests/integration/sync/lmtp.h"

namespace ostrel_test {

using Clock = std::chrono::steady_clock;

struct SeenEvent {
    nlohmann::ordered_json payload;
    Clock::time_point at;
};

class RecordingShell final : public ovelta_lib::Shell, public std::enable_shared_from_this<RecordingShell> {
public:
    using ordered_json = nlohmann::ordered_json;
    ovelta_lib::ShellResult<void> emit_to(std::string_view label, std::string_view event, ordered_json payload) override {
        if (label != "main" || event != "mail-event") return {};
        std::lock_guard lock(mutex_);
        events_.push_back({std::move(payload), Clock::now()});
        changed_.notify_all();
        return {};
    }
    ovelta_lib::ShellResult<void> emit_matching(std::string_view, std::string_view, ordered_json) override { return {}; }
    std::vector<std::string> window_labels() override { return {"main"}; }
    bool has_window(std::string_view label) override { return label == "main"; }
    ovelta_lib::ShellResult<void> create_window(ovelta_lib::WindowSpec) override { return no(); }
    ovelta_lib::ShellResult<void> focus_window(std::string_view) override { return no(); }
    ovelta_lib::ShellResult<void> present_window(std::string_view) override { return no(); }
    ovelta_lib::ShellResult<void> set_window_title(std::string_view, std::string_view) override { return no(); }
    ovelta_lib::ShellResult<void> destroy_window(std::string_view) override { return no(); }
    ovelta_lib::ShellResult<std::optional<std::vector<std::filesystem::path>>> pick_files(ovelta_lib::OpenDialog) override {
        return ovelta_lib::shell_error("no dialogs");
    }
    ovelta_lib::ShellResult<std::optional<std::filesystem::path>> pick_save_path(ovelta_lib::SaveDialog) override {
        return ovelta_lib::shell_error("no dialogs");
    }
    ovelta_lib::ShellResult<bool> show_message(ovelta_lib::MessageDialog) override {
        return ovelta_lib::shell_error("no dialogs");
    }
    ovelta_lib::ShellResult<void> open_url(std::string_view) override { return no(); }
    ovelta_lib::ShellResult<void> open_file(const std::filesystem::path&) override { return no(); }

    std::vector<SeenEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // For WatcherSettings::watching: the watcher waits for a change, with
    // this many events out by then.
    void watching(std::optional<uint32_t> baseline) {
        std::lock_guard lock(mutex_);
        waits_.push_back({events_.size(), baseline});
        changed_.notify_all();
    }
    std::function<void(std::optional<uint32_t>)> watching_hook() {
        return [self = shared_from_this()](std::optional<uint32_t> b) { self->watching(b); };
    }
    // Waits until the watcher waits for a change with at least `events`
    // events out (everything it did for them is then done); its baseline then.
    struct Wait {
        size_t events;
        std::optional<uint32_t> baseline;
    };
    // Waits until the watcher has begun `n` waits in all.
    bool wait_waits(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return waits_.size() >= n; });
    }
    std::optional<Wait> wait_watching(size_t events, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        std::optional<Wait> found;
        changed_.wait_for(lock, limit, [&] {
            for (const auto& w : waits_)
                if (w.events >= events) {
                    found = w;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Waits until at least `n` events satisfy `match`; all events so far.
    std::vector<SeenEvent> wait_for(size_t n, const std::function<bool(const ordered_json&)>& match,
                                    std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] {
            size_t k = 0;
            for (const auto& e : events_)
                if (match(e.payload)) ++k;
            return k >= n;
        });
        return events_;
    }

private:
    static ovelta_lib::ShellResult<void> no() { return ovelta_lib::shell_error("no windows"); }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SeenEvent> events_;
    std::vector<Wait> waits_;
};

inline std::function<bool(const nlohmann::ordered_json&)> of_type(std::string type, std::string state = "") {
    return [type, state](const nlohmann::ordered_json& p) {
        return p.value("type", "") == type && (state.empty() || p.value("state", "") == state);
    };
}

inline size_t count_of(const std::vector<SeenEvent>& events, const std::function<bool(const nlohmann::ordered_json&)>& m) {
    size_t n = 0;
    for (const auto& e : events)
        if (m(e.payload)) ++n;
    return n;
}

// The events, one a line, for a failed count.
inline std::string describe(const std::vector<SeenEvent>& events) {
    std::string out;
    for (const auto& e : events) out += "\n  " + e.payload.dump();
    return out;
}

// The user's IMAP sessions as dovecot records them (its raw log, written
// while OSTREL_TEST_RAWLOG_DIR/USER exists), for a watcher that cannot tell
// the test itself (the client run by scripts/drive): it is watching, its
// baseline read, once a session that examined the inbox has begun IDLE.
struct SessionLogs {
    std::filesystem::path dir;
    explicit SessionLogs(const std::string& user) : dir(std::filesystem::path(env("OSTREL_TEST_RAWLOG_DIR")) / user) {
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::all);
    }
    ~SessionLogs() { std::filesystem::remove_all(dir); }
    SessionLogs(const SessionLogs&) = delete;
    SessionLogs& operator=(const SessionLogs&) = delete;

    size_t idling() const {
        size_t n = 0;
        for (auto& f : std::filesystem::directory_iterator(dir)) {
            if (f.path().extension() != ".in") continue;
            std::string text = read_file(f.path());
            if (text.find("EXAMINE") != std::string::npos && text.find(" IDLE\r\n") != std::string::npos) ++n;
        }
        return n;
    }
    bool wait_idling(size_t n, std::chrono::milliseconds limit) const {
        for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            if (idling() >= n) return true;
        return idling() >= n;
    }
};

// The connections dovecot counts for the user ("doveadm who").
inline int dovecot_connections(const std::string& dir, const std::string& user) {
    std::string out = run_output("doveadm -c " + shell_quote(dir + "/dovecot/dovecot.conf") + " who " +
                                 shell_quote(user) + " 2>/dev/null");
    std::istringstream lines(out);
    int n = 0;
    for (std::string l; std::getline(lines, l);) {
        std::istringstream words(l);
        std::string name, count;
        words >> name >> count;
        if (name == user) n += std::atoi(count.c_str());
    }
    return n;
}

// An application run in this process with no stored account; its watchers
// are started by the test.
struct WatchApp {
    std::filesystem::path root;
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    std::shared_ptr<ovelta_lib::App> app;
    std::shared_ptr<ovelta_lib::state::AppState> state;

    WatchApp() {
        setenv("PEVO_SERVER_URL", "http://192.0.2.1", 1);  // no heartbeat traffic
        char tmpl[] = "/tmp/ostrel-watch-XXXXXX";
        root = mkdtemp(tmpl);
        auto made = ovelta_lib::setup::setup_app(shell, {root});
        if (made) app = std::move(made).value();
        if (app) state = ovelta_lib::state::try_app_state(*app);
    }
    ~WatchApp() {
        if (app) {
            if (state) {
                std::vector<std::string> ids;
                state->watchers.with([&](auto& map) {
                    for (auto& [id, h] : map) ids.push_back(id);
                });
                for (auto& id : ids) ovelta_lib::state::stop_watcher(*state, id);
            }
            // The sessions go with the run time, without LOGOUT: several
            // tests leave them kicked by the server.
            app->runtime->stop();
        }
        // New mail's senders are recorded as recent contacts by a writer of
        // its own: its file is finished before the folder goes.
        ovelta_lib::contacts::wait_until_written();
        std::filesystem::remove_all(root);
    }

    // The account's session slots logged out, as removing it does.
    void forget(const std::string& id) {
        boost::asio::co_spawn(boost::asio::make_strand(app->runtime->io()), ovelta_lib::state::forget_account_state(*state, id),
                              boost::asio::use_future)
            .get();
    }
};

inline ovelta_lib::store::AccountRecord peer_account(const std::string& id, const std::string& user, uint16_t port,
                                                     ovelta_lib::store::Security security =
                                                         ovelta_lib::store::Security::Starttls) {
    ovelta_lib::store::AccountRecord a;
    a.id = id;
    a.email = user;
    a.imap = {"127.0.0.1", port, security};
    a.smtp = {"127.0.0.1", 1, ovelta_lib::store::Security::Plain};
    return a;
}

}  // namespace ostrel_test
