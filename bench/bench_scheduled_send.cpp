// Scheduled sending against a test-servers instance of its own: one pass
// sends 100 due drafts while a second client lists the inbox through the
// account's other session slot; compared with send_message of the same
// messages through the router.
//
// Reported: "ms_per_message" of send_message, "ms_per_draft" of the pass and
// its "ratio" to send_message, and "longest_list_ms", the longest
// list_messages answer while the pass ran.
//
//   OSTREL_SOURCE_DIR=$PWD build/release/bench/bench_scheduled_send
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/shell/router.h"
#include "app/shell/setup.h"
#include "app/state/scheduler_entry.h"
#include "app/state/teardown.h"
#include "app/store/secrets.h"
#include "app/sync/schedule_mailbox.h"
#include "bench/app_bench.h"
#include "bench/bench_support.h"
#include "core/compose.h"
#include "core/log.h"
#include "core/schedule.h"
#include "tests/support/no_windows.h"

using namespace ostrel_bench;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMessages = 100;
const std::string kAccountId = "acc-bench";

struct Fixture {
    Peers peers{"schedule"};
    fs::path root, data;
    bool ready = false;
    size_t round = 0;

    Fixture() {
        quiet_log();
        if (!peers.up) return;
        use_peers_environment(peers.vars);
        char tmpl[] = "/tmp/ostrel-bench-data-XXXXXX";
        root = mkdtemp(tmpl);
        data = root / "data";
        fs::create_directories(data);
        peers.write_accounts_file(data, kAccountId);
        ready = static_cast<bool>(ovelta_lib::secrets::save_password(peers.user(), peers.password()));
    }
    ~Fixture() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }

    pevo_core::compose::Outgoing message(size_t n) const {
        pevo_core::compose::Outgoing m;
        m.to = {pevo_core::Address{"Bob", peers.vars.at("OSTREL_TEST_USER2")}};
        m.subject = "Report " + std::to_string(n);
        m.text = "Hello,\r\n\r\nthe figures for the quarter are in. Message " + std::to_string(n) + ".\r\n";
        return m;
    }

    // `count` scheduled drafts due a minute ago, written straight into the
    // Drafts maildir under names of their own per round.
    void write_drafts(size_t count) {
        ++round;
        fs::path box = fs::path(peers.vars.at("OSTREL_TEST_MAILDIR")) / peers.user() / "Drafts";
        for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(box / sub);
        auto due = pevo_core::compose::to_rfc3339(std::chrono::system_clock::now() - std::chrono::minutes(1));
        for (size_t i = 1; i <= count; ++i) {
            auto m = message(i);
            m.send_at = due;
            auto draft = pevo_core::compose::compose_draft(pevo_core::Address{"Bench", peers.user()}, m);
            if (!draft) continue;
            char name[96];
            std::snprintf(name, sizeof name, "%zu.M%zuR%zu.bench:2,DS", 1800000000 + i, i, round);
            std::ofstream(box / "cur" / name, std::ios::binary) << draft->raw;
        }
        if (::getuid() == 0) (void)std::system(("chown -R nobody: " + box.parent_path().string()).c_str());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

struct RunningApp : BenchApp {
    std::shared_ptr<ovelta_lib::state::AppState> state;

    explicit RunningApp(const fs::path& data) : BenchApp(data) {
        if (!app) return;
        state = ovelta_lib::state::try_app_state(*app);
        // The pass is run by hand here: the account's own scheduler stops first.
        boost::asio::co_spawn(boost::asio::make_strand(app->runtime->io()), ovelta_lib::state::stop_scheduler(*state, kAccountId),
                              boost::asio::use_future)
            .get();
    }

    ovelta_lib::Outcome call(std::string_view cmd, json args) const {
        args["accountId"] = kAccountId;
        return BenchApp::call(cmd, std::move(args));
    }
};

using Outcomes = pevo_core::Result<std::vector<pevo_core::schedule::ScheduledOutcome>>;

boost::asio::awaitable<void> one_pass(ovelta_lib::App& app, ovelta_lib::state::AppState& state,
                                      const ovelta_lib::store::AccountRecord& account,
                                      pevo_core::schedule::RetryState& retry, const std::atomic<bool>& stop,
                                      std::optional<Outcomes>& out) {
    ovelta_lib::schedule::AccountMailbox mailbox(app, state, account);
    const pevo_core::Address sender{"Bench", account.email};
    const int64_t now =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
    out.emplace(co_await pevo_core::schedule::send_due_scheduled(mailbox, sender, retry, stop, now));
}

double g_send_ms = 0;

json ui_message(const pevo_core::compose::Outgoing& m) {
    return {{"to", {{{"name", "Bob"}, {"email", m.to[0].email}}}}, {"subject", m.subject}, {"text", m.text}};
}

void BM_SendMessage(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start the test servers");
    RunningApp app(f.data);
    if (!app.app) return state.SkipWithError("setup failed");
    // The first call connects and fills the folder cache, untimed.
    (void)app.call("send_message", {{"message", ui_message(f.message(0))}, {"draft", nullptr}});
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 1; i <= kMessages; ++i) {
            auto o = app.call("send_message", {{"message", ui_message(f.message(i))}, {"draft", nullptr}});
            if (o.kind != ovelta_lib::Outcome::Kind::Ok) return state.SkipWithError("send_message failed");
        }
        g_send_ms = ms_since(start) / kMessages;
    }
    state.counters["ms_per_message"] = g_send_ms;
}

void BM_ScheduledPass(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start the test servers");
    RunningApp app(f.data);
    if (!app.app) return state.SkipWithError("setup failed");
    auto account = ovelta_lib::store::find_account(*app.state->store, kAccountId);
    if (!account) return state.SkipWithError("no account");
    // Both slots hold a session before anything is timed.
    (void)app.call("list_messages", {{"folder", "INBOX"}, {"limit", 50}});
    double per_draft = 0, longest_list = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.write_drafts(kMessages);
        state.ResumeTiming();
        pevo_core::schedule::RetryState retry;
        std::atomic<bool> stop{false};
        std::atomic<bool> passing{true};
        std::thread lister([&] {
            while (passing.load()) {
                auto start = std::chrono::steady_clock::now();
                (void)app.call("list_messages", {{"folder", "INBOX"}, {"limit", 50}});
                longest_list = std::max(longest_list, ms_since(start));
            }
        });
        std::optional<Outcomes> out;
        auto start = std::chrono::steady_clock::now();
        boost::asio::co_spawn(boost::asio::make_strand(app.app->runtime->io()), one_pass(*app.app, *app.state, *account, retry, stop, out),
                              boost::asio::use_future)
            .get();
        per_draft = ms_since(start) / kMessages;
        passing = false;
        lister.join();
        if (!out || !*out || (*out)->size() != kMessages) return state.SkipWithError("the pass did not send them all");
    }
    state.counters["ms_per_draft"] = per_draft;
    if (g_send_ms > 0) state.counters["ratio"] = per_draft / g_send_ms;
    state.counters["longest_list_ms"] = longest_list;
}

BENCHMARK(BM_SendMessage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScheduledPass)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
