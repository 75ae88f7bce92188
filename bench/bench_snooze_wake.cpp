// Waking a backlog against a test-servers instance of its own: 5,000
// messages snoozed with snooze_messages to a time already past, then one
// wake pass moves them back to INBOX.
//
// Reported: "pass_ms", "batches", "imap_commands" of the pass,
// "commands_per_batch" (those of the batches' wake_messages calls only),
// "round_trips_per_batch" (the client awaits every answer, except that the
// SELECT of INBOX travels with the keyword removal behind it) and
// "ms_per_batch".
//
//   OSTREL_SOURCE_DIR=$PWD build/release/bench/bench_snooze_wake
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "app/shell/router.h"
#include "app/shell/setup.h"
#include "app/state/scheduler_entry.h"
#include "app/state/teardown.h"
#include "app/store/secrets.h"
#include "app/sync/schedule_mailbox.h"
#include "bench/bench_support.h"
#include "core/log.h"
#include "core/snooze.h"
#include "tests/support/no_windows.h"

using namespace ostrel_bench;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMessages = 5000;
const std::string kAccountId = "acc-bench";

void on_runtime(ovelta_lib::App& app, boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(boost::asio::make_strand(app.runtime->io()), std::move(task), boost::asio::use_future).get();
}

// The commands the user's sessions sent, from dovecot's record (tags cut off).
std::vector<std::string> recorded_commands(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".in") continue;
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) {
            auto tag = line.find(' ');
            auto command = tag == std::string::npos ? tag : line.find(' ', tag + 1);
            if (command != std::string::npos) out.push_back(line.substr(command + 1));
        }
    }
    return out;
}

// One set of peers for the whole process. The keyring is reached over the
// session bus, whose connection the library opens once and keeps: a second
// set of peers would bring a second bus, which that connection never sees.
Peers& shared_peers() {
    static Peers peers("snooze");
    return peers;
}

// The peers' variables for the client, and a data folder under a new root
// holding the account, with its password in the peers' keyring.
bool prepare_account(Peers& peers, fs::path& root, fs::path& data) {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "SSL_CERT_FILE", "PEVO_SERVER_URL"})
        setenv(name, peers.vars[name].c_str(), 1);
    char tmpl[] = "/tmp/ostrel-bench-data-XXXXXX";
    root = mkdtemp(tmpl);
    data = root / "data";
    fs::create_directories(data);
    peers.write_accounts_file(data, kAccountId);
    return ovelta_lib::secrets::save_password(peers.user(), peers.password()).has_value();
}

void BM_WakeBacklog(benchmark::State& state) {
    if (auto filter = pevo_core::log::parse_filter("warn")) pevo_core::log::set_filter(*filter);
    Peers& peers = shared_peers();
    if (!peers.up) return state.SkipWithError("could not start the test servers");
    fs::path root, data;
    if (!prepare_account(peers, root, data)) return state.SkipWithError("keyring");
    // A folder of its own each time: a pass moves the messages out, and files
    // written again into the same folder would come back under new UIDs.
    static int runs = 0;
    const std::string folder = "Backlog" + std::to_string(++runs);
    peers.write_folder(folder, kMessages, [](size_t n) {
        return "From: a@x.test\r\nTo: b@x.test\r\nSubject: backlog " + std::to_string(n) +
               "\r\nDate: Tue, 03 Jun 2025 10:00:00 +0000\r\n\r\nLater.\r\n";
    });

    auto setup = ovelta_lib::setup::setup_app(std::make_shared<ostrel_test::NoWindows>(), {data});
    if (!setup) return state.SkipWithError("setup failed");
    std::shared_ptr<ovelta_lib::App> app = std::move(setup).value();
    auto st = ovelta_lib::state::try_app_state(*app);
    // The pass is run by hand here: the account's own tasks stop first.
    ovelta_lib::state::stop_watcher(*st, kAccountId);
    on_runtime(*app, ovelta_lib::state::stop_scheduler(*st, kAccountId));

    json uids = json::array();
    for (size_t i = 1; i <= kMessages; ++i) uids.push_back(i);
    std::promise<ovelta_lib::Outcome> snoozed;
    const auto snooze_start = std::chrono::steady_clock::now();
    ovelta_lib::router::invoke(app, "main", "snooze_messages",
                               {{"accountId", kAccountId}, {"folder", folder}, {"uids", uids},
                                {"until", "2026-03-01T08:15:00Z"}},
                               [&snoozed](ovelta_lib::Outcome o) { snoozed.set_value(std::move(o)); });
    if (snoozed.get_future().get().kind != ovelta_lib::Outcome::Kind::Ok) return state.SkipWithError("snooze failed");
    const double snooze_ms = ms_since(snooze_start);

    fs::path record = fs::path(peers.vars.at("OSTREL_TEST_RAWLOG_DIR")) / peers.user();
    double pass_ms = 0;
    size_t commands = 0, batch_commands = 0, inbox_selects = 0;
    uint32_t woken = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::create_directories(record);
        fs::permissions(record, fs::perms::all);
        // New sessions, so that the record holds every command of the pass.
        on_runtime(*app, ovelta_lib::state::forget_account_state(*st, kAccountId));
        auto account = ovelta_lib::store::find_account(*st->store, kAccountId);
        pevo_core::snooze::SnoozeBackoff backoff;
        std::atomic<bool> stop{false};
        std::optional<pevo_core::Result<pevo_core::snooze::Woken>> out;
        const int64_t now =
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        on_runtime(*app, [&]() -> boost::asio::awaitable<void> {
            auto sessions = ovelta_lib::schedule::account_sessions(*app, *st, *account);
            out.emplace(co_await pevo_core::snooze::wake_due_snoozed(sessions, backoff, stop, now));
        }());
        pass_ms = ms_since(start);
        state.PauseTiming();
        if (!out || !*out || (*out)->empty()) return state.SkipWithError("the pass woke nothing");
        woken = (**out)[0].second;
        auto sent = recorded_commands(record);
        commands = sent.size();
        // The batches begin with their \Seen removal; what comes before is the
        // folder list, the search and the flags.
        bool in_batches = false;
        for (const auto& c : sent) {
            in_batches |= c.find("-FLAGS.SILENT (\\Seen)") != std::string::npos;
            if (in_batches && c.rfind("LOGOUT", 0) != 0) ++batch_commands;
            if (in_batches && c.rfind("SELECT \"INBOX\"", 0) == 0) ++inbox_selects;
        }
        fs::remove_all(record);
        state.ResumeTiming();
    }
    const double batches = static_cast<double>((woken + pevo_core::snooze::kWakeBatch - 1) / pevo_core::snooze::kWakeBatch);
    state.counters["snooze_all_ms"] = snooze_ms;
    state.counters["woken"] = woken;
    state.counters["pass_ms"] = pass_ms;
    state.counters["batches"] = batches;
    state.counters["imap_commands"] = static_cast<double>(commands);
    state.counters["commands_per_batch"] = batches > 0 ? batch_commands / batches : 0;
    state.counters["round_trips_per_batch"] = batches > 0 ? (batch_commands - inbox_selects) / batches : 0;
    state.counters["ms_per_batch"] = batches > 0 ? pass_ms / batches : 0;
    app->runtime->stop();
    std::error_code ec;
    fs::remove_all(root, ec);
}

// One snooze_messages per message, as the user snoozes them one by one:
// "ms_per_snooze" over kEach of them (the session is kept between them).
constexpr size_t kEach = 100;

void BM_SnoozeEach(benchmark::State& state) {
    if (auto filter = pevo_core::log::parse_filter("warn")) pevo_core::log::set_filter(*filter);
    Peers& peers = shared_peers();
    if (!peers.up) return state.SkipWithError("could not start the test servers");
    fs::path root, data;
    if (!prepare_account(peers, root, data)) return state.SkipWithError("keyring");
    peers.write_folder("Each", kEach + 1, [](size_t n) {
        return "From: a@x.test\r\nTo: b@x.test\r\nSubject: each " + std::to_string(n) +
               "\r\nDate: Tue, 03 Jun 2025 10:00:00 +0000\r\n\r\nLater.\r\n";
    });
    auto setup = ovelta_lib::setup::setup_app(std::make_shared<ostrel_test::NoWindows>(), {data});
    if (!setup) return state.SkipWithError("setup failed");
    std::shared_ptr<ovelta_lib::App> app = std::move(setup).value();
    auto st = ovelta_lib::state::try_app_state(*app);
    ovelta_lib::state::stop_watcher(*st, kAccountId);
    on_runtime(*app, ovelta_lib::state::stop_scheduler(*st, kAccountId));
    auto snooze = [&](uint32_t uid) {
        std::promise<ovelta_lib::Outcome> done;
        ovelta_lib::router::invoke(app, "main", "snooze_messages",
                                   {{"accountId", kAccountId}, {"folder", "Each"}, {"uids", {uid}},
                                    {"until", "2036-03-01T08:15:00Z"}},
                                   [&done](ovelta_lib::Outcome o) { done.set_value(std::move(o)); });
        return done.get_future().get().kind == ovelta_lib::Outcome::Kind::Ok;
    };
    // The first one connects and makes nothing new: untimed.
    if (!snooze(kEach + 1)) return state.SkipWithError("snooze failed");
    double each_ms = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (uint32_t uid = 1; uid <= kEach; ++uid)
            if (!snooze(uid)) return state.SkipWithError("snooze failed");
        each_ms = ms_since(start) / kEach;
    }
    state.counters["ms_per_snooze"] = each_ms;
    app->runtime->stop();
    std::error_code ec;
    fs::remove_all(root, ec);
}

BENCHMARK(BM_SnoozeEach)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WakeBacklog)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
