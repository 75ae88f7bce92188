// The newest page of 50 summaries with previews from a 100,000-message folder
// in dovecot: our client against a minimal client of this benchmark's own that
// sends the same IMAP commands and only frames the answers. Reports both
// times, their ratio and the round trips ours needed.
//
//   bench_summary_fetch        starts its own scripts/test-servers instance,
//                              writes the folder's maildir files directly,
//                              and stops the instance at the end
//
// The source tree (for scripts/test-servers) is found wherever the program
// starts; OSTREL_SOURCE_DIR overrides it.
// OSTREL_BENCH_MESSAGES overrides the folder size and OSTREL_BENCH_ITERATIONS
// the pages our client fetches (for profiling). The minimal client runs
// first; ours reports "ratio" (its time over the minimal client's) and the
// round trips one page needed. Goal: ratio at most 1.2, at most 4 round trips.
#include "bench/bench_support.h"
#include "core/imap/select_ops.h"
#include "core/log.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

using namespace pevo_core;
using namespace pevo_core::imap;
using namespace ostrel_bench;

namespace {

constexpr size_t kDefaultMessages = 100'000;
constexpr uint32_t kPage = 50;
const std::string kFolder = "Bench";

struct Fixture {
    Peers peers{"summary"};
    std::string host;
    uint16_t port = 0;
    std::string user, pass;
    bool ready = false;

    Fixture() {
        if (!peers.up) return;
        size_t count = env_count("OSTREL_BENCH_MESSAGES", kDefaultMessages);
        host = peers.host();
        port = peers.imap_port();
        user = peers.user();
        pass = peers.password();
        peers.write_folder(kFolder, count, [](size_t n) { return make_message(n); });
        peers.warm_folder(kFolder, count, kPage);
        ready = true;
    }
};

// Mean wall time of one page of the minimal client, for the ratio ours reports.
double g_minimal_ms = 0;

double elapsed_ms(std::chrono::steady_clock::time_point since, benchmark::IterationCount n) {
    auto d = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since);
    return n ? d.count() / static_cast<double>(n) : 0;
}

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_OurClient(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) {
        state.SkipWithError("could not start and seed the test servers");
        return;
    }
    boost::asio::io_context io;
    std::optional<ImapSession> session;
    auto run = [&](auto make) {
        io.restart();
        boost::asio::co_spawn(io, make(), boost::asio::detached);
        io.run();
    };
    ServerSettings settings;
    settings.login = f.user;
    settings.imap = Endpoint{f.host, f.port, Security::Plain};
    run([&]() -> boost::asio::awaitable<void> {
        auto s = co_await connect_and_login(settings, f.pass);
        if (s) session.emplace(std::move(*s));
    });
    if (!session) {
        state.SkipWithError("login failed");
        return;
    }
    MessagePage page{kFolder, std::nullopt, kPage};
    run([&]() -> boost::asio::awaitable<void> { (void)co_await select_folder(*session, kFolder, false); });

    size_t rows = 0;
    auto page_once = [&] {
        run([&]() -> boost::asio::awaitable<void> {
            auto r = co_await list_message_page(*session, page);
            rows = r ? r->size() : 0;
        });
    };
    // One untimed page with the command log on, to count the round trips.
    auto sink = std::make_shared<RoundTripSink>();
    if (auto filter = log::parse_filter("off,pevo_core::imap::conn=debug")) log::set_filter(*filter);
    log::set_colour(false);
    log::add_sink(sink);
    page_once();
    log::remove_sink(sink);
    if (auto filter = log::parse_filter("warn")) log::set_filter(*filter);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        page_once();
        if (rows != kPage) state.SkipWithError("short page");
    }
    double ours_ms = elapsed_ms(start, state.iterations());
    if (g_minimal_ms > 0) state.counters["ratio"] = ours_ms / g_minimal_ms;
    state.counters["round_trips"] = static_cast<double>(sink->round_trips);
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_MinimalClient(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) {
        state.SkipWithError("could not start and seed the test servers");
        return;
    }
    MinimalClient c(f.host, f.port);
    c.send("A1", "LOGIN \"" + f.user + "\" \"" + f.pass + "\"");
    c.send("A2", "SELECT " + kFolder);
    unsigned tag = 3;
    auto next = [&] { return std::string("A").append(std::to_string(tag++)); };
    auto page = [&] { bare_page(c, next, kPage); };
    page();  // untimed, as ours has one
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) page();
    g_minimal_ms = elapsed_ms(start, state.iterations());
}

}  // namespace

BENCHMARK(BM_MinimalClient)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_OurClient)->Unit(benchmark::kMillisecond)->Iterations(std::getenv("OSTREL_BENCH_ITERATIONS") ? std::atoi(std::getenv("OSTREL_BENCH_ITERATIONS")) : 100);
