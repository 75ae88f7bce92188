// The inbox watcher against dovecot: how soon delivered mail reaches the main
// window, and what an idle account costs.
//
//   bench_watcher     starts its own scripts/test-servers instance, runs an
//                     application in this process with one account whose
//                     watcher idles, and stops the instance at the end
//
// What it measures:
//   BM_NewMailLatency   200 messages delivered over LMTP one at a time; for
//                       each, the time from LMTP's 250 reply to the "newMail"
//                       event; reports median, p95 and max in ms. Beside the
//                       watcher a bare IDLE client (plain socket: LOGIN,
//                       SELECT INBOX, IDLE) idles on the second user of the
//                       same server, and as many deliveries to that user,
//                       each after one of ours, time its untagged EXISTS:
//                       bare_median_ms, bare_p95_ms, bare_max_ms, and
//                       over_bare_ms, the difference of the medians. The bare
//                       client has an inbox of its own because the server's
//                       notice of a change is held back a while after the
//                       first activity it sees in the mailbox: on a shared
//                       inbox the watcher's own fetch would start the bare
//                       client's wait before the next delivery.
//   BM_IdleCost         one idle account for OSTREL_BENCH_IDLE_SECONDS
//                       (default 600): this process's CPU time over that span
//                       and the growth of its resident memory (MB)
//
// Goals: median below 0.5 s, no delivery above 2 s.
//
// OSTREL_SOURCE_DIR must name the source tree; measure with a build without
// sanitizers (see bench_mailbox_commands.cpp).
#include "app/store/secrets.h"
#include "app/sync/background.h"
#include "bench/bench_support.h"
#include "core/log.h"
#include "tests/integration/sync/watch_support.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

using ostrel_bench::Peers;
using ostrel_test::Clock;

constexpr size_t kDeliveries = 200;

struct Watching {
    Peers peers{"watcher"};
    std::unique_ptr<ostrel_test::WatchApp> w;
    bool ready = false;

    Watching() {
        if (auto filter = pevo_core::log::parse_filter("warn")) pevo_core::log::set_filter(*filter);
        pevo_core::log::set_colour(false);
        if (!peers.up) return;
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "SSL_CERT_FILE"}) setenv(name, peers.vars[name].c_str(), 1);
        if (!ovelta_lib::secrets::save_password(peers.user(), peers.password())) return;
        w = std::make_unique<ostrel_test::WatchApp>();
        if (!w->app) return;
        auto account = ostrel_test::peer_account("acc-bench", peers.user(), peers.imap_port(),
                                                 ovelta_lib::store::Security::Plain);
        ovelta_lib::background::start_sync(*w->app, account);
        auto seen = w->shell->wait_for(1, ostrel_test::of_type("syncState", "idle"), 30s);
        ready = ostrel_test::count_of(seen, ostrel_test::of_type("syncState", "idle")) == 1;
        std::this_thread::sleep_for(2s);  // the baseline is read
    }
    uint16_t lmtp() const { return static_cast<uint16_t>(std::stoi(peers.vars.at("OSTREL_TEST_LMTP_PORT"))); }
};

Watching& watching() {
    static Watching w;
    return w;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The floor of the exchange: nothing between the server's untagged EXISTS and
// the moment it is read but a blocking read on a plain socket.
class BareIdle {
public:
    BareIdle(const Peers& p, const std::string& user, const std::string& password) : c_(p.host(), p.imap_port()) {
        c_.send("B1", "LOGIN \"" + user + "\" \"" + password + "\"");
        std::string selected = c_.send("B2", "SELECT INBOX");
        for (size_t at = 0; (at = selected.find("* ", at)) != std::string::npos; at += 2)
            if (auto n = exists_count(selected.substr(at, selected.find('\n', at) - at))) count_ = *n;
        c_.write("B3 IDLE\r\n");
        while (!c_.line().starts_with("+")) {
        }
        reader_ = std::thread([this] { read(); });
    }
    ~BareIdle() {
        c_.write("DONE\r\n");
        reader_.join();
        c_.send("B4", "LOGOUT");
    }
    BareIdle(const BareIdle&) = delete;
    BareIdle& operator=(const BareIdle&) = delete;

    // The messages the server had reported before the next delivery.
    uint32_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // When the server reported `count` messages, once it has.
    std::optional<Clock::time_point> wait_for(uint32_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return count_ >= count; })) return std::nullopt;
        auto it = seen_.lower_bound(count);
        return it == seen_.end() ? std::nullopt : std::optional(it->second);
    }

private:
    // "* n EXISTS" gives n.
    static std::optional<uint32_t> exists_count(const std::string& line) {
        if (!line.starts_with("* ") || line.find(" EXISTS") == std::string::npos) return std::nullopt;
        return static_cast<uint32_t>(std::stoul(line.substr(2)));
    }
    void read() {
        while (true) {
            std::string line = c_.line();
            auto at = Clock::now();
            if (line.starts_with("B3 ")) return;  // the IDLE ended by DONE
            auto n = exists_count(line);
            if (!n) continue;
            std::lock_guard lock(mutex_);
            if (*n > count_) {
                count_ = *n;
                seen_.emplace(*n, at);
            }
            changed_.notify_all();
        }
    }

    ostrel_bench::MinimalClient c_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t count_ = 0;
    std::map<uint32_t, Clock::time_point> seen_;
    std::thread reader_;
};


void BM_NewMailLatency(benchmark::State& state) {
    auto& f = watching();
    if (!f.ready) {
        state.SkipWithError("the peers or the watcher did not come up");
        return;
    }
    std::vector<double> latencies, bare;
    const std::string other = f.peers.vars.at("OSTREL_TEST_USER2");
    for (auto _ : state) {
        BareIdle floor(f.peers, other, f.peers.vars.at("OSTREL_TEST_PASS2"));
        ostrel_test::Lmtp lmtp(f.lmtp());
        for (size_t i = 0; i < kDeliveries; ++i) {
            std::string m = ostrel_bench::make_message(i + 1);
            size_t before = ostrel_test::count_of(f.w->shell->events(), ostrel_test::of_type("newMail"));
            if (!lmtp.deliver(f.peers.user(), m)) {
                state.SkipWithError("LMTP refused a delivery");
                return;
            }
            auto delivered = Clock::now();
            auto seen = f.w->shell->wait_for(before + 1, ostrel_test::of_type("newMail"), 10s);
            Clock::time_point arrived{};
            size_t k = 0;
            for (const auto& e : seen)
                if (ostrel_test::of_type("newMail")(e.payload) && ++k == before + 1) arrived = e.at;
            if (k <= before) {
                state.SkipWithError("a delivery was not reported");
                return;
            }
            latencies.push_back(ms(arrived - delivered));

            uint32_t reported = floor.count();
            if (!lmtp.deliver(other, m)) {
                state.SkipWithError("LMTP refused a delivery");
                return;
            }
            auto delivered_other = Clock::now();
            auto exists = floor.wait_for(reported + 1, 10s);
            if (!exists) {
                state.SkipWithError("the bare client saw no EXISTS for a delivery");
                return;
            }
            bare.push_back(ms(*exists - delivered_other));
        }
    }
    std::sort(latencies.begin(), latencies.end());
    std::sort(bare.begin(), bare.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100];
    state.counters["max_ms"] = latencies.back();
    state.counters["bare_median_ms"] = bare[bare.size() / 2];
    state.counters["bare_p95_ms"] = bare[bare.size() * 95 / 100];
    state.counters["bare_max_ms"] = bare.back();
    state.counters["over_bare_ms"] = latencies[latencies.size() / 2] - bare[bare.size() / 2];
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double rss_mb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void BM_IdleCost(benchmark::State& state) {
    auto& f = watching();
    if (!f.ready) {
        state.SkipWithError("the peers or the watcher did not come up");
        return;
    }
    auto span = std::chrono::seconds(ostrel_bench::env_count("OSTREL_BENCH_IDLE_SECONDS", 600));
    for (auto _ : state) {
        double cpu = cpu_seconds(), rss = rss_mb();
        std::this_thread::sleep_for(span);
        state.counters["cpu_s"] = cpu_seconds() - cpu;
        state.counters["rss_growth_mb"] = rss_mb() - rss;
        state.counters["rss_mb"] = rss_mb();
    }
}

}  // namespace

BENCHMARK(BM_NewMailLatency)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_IdleCost)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
