// The mailbox commands as the interface calls them: through the router, on a
// real application (setup hook, run time, session slots, keyring, data
// folder) as ostrel-drive builds it, against dovecot.
//
//   bench_mailbox_commands     starts its own scripts/test-servers instance,
//                              writes the folders' maildir files directly,
//                              and stops the instance at the end
//
// What it measures:
//   BM_BareExchange        the newest page of 50 from a 100,000-message folder
//                          by a minimal client that sends the same IMAP
//                          commands as ours and only frames the answers
//   BM_ListWarm            list_messages of that page, the account's session
//                          already connected and the folder selected; reports
//                          "ratio" (its time over the bare exchange's) and the
//                          round trips one page needed
//                          Both report the process's CPU time ("cpu_ms", all
//                          threads; "kernel_ms" the kernel's part of it) and
//                          context switches ("switches") per page,
//                          which the machine's load changes far less than the
//                          wall time
//   BM_BareExchangeCold    the bare page on a new connection each time (login,
//                          select, page, logout)
//   BM_ListCold            the same call as the first one after start: a new
//                          application each time, so the keyring read, the
//                          connection and the login are in the figure; compare
//                          with BM_BareExchangeCold (the server's own work for
//                          a new session of a large folder is in both)
//   BM_RecordSenders       the recent-contact recording of one page alone, as
//                          the command waits for it (in memory; the safe
//                          rewrite of contacts.json runs behind the answer,
//                          one for the pages of about a second); "share" is
//                          its time over BM_ListWarm's, which includes it
//   BM_BareSearch          the UID SEARCH our client sends for a phrase that a
//                          few messages of that folder hold, by the minimal
//                          client, the folder kept open
//   BM_SearchFolder        search_query of that phrase in that folder, the
//                          session already in it; "ratio" over BM_BareSearch
//   BM_SearchAll           the same phrase in every folder, as the search box
//                          asks by default: the folders one after another on
//                          one connection, so each search opens the large folder
//                          again after the one before ended in another;
//                          "ratio" over BM_BareSearch
//   BM_GetMessageBig       get_message of a message of about 20 MB (one large
//                          attachment): wall time, and the peak growth of this
//                          process's resident memory during the call in MB
//                          and as "growth_ratio" over the message size
//
// Goals: ratio at most 1.2 with at most 4 round trips; peak memory growth of
// get_message under 3 times the message size.
//
// The source tree (for scripts/test-servers) is found wherever the program
// starts; OSTREL_SOURCE_DIR overrides it. OSTREL_BENCH_MESSAGES overrides the
// folder size, OSTREL_BENCH_DATA_PARENT where the data folder goes (the
// system's temporary folder, or a tmpfs such as /dev/shm). Measure with a build
// without sanitizers, for example:
//   cmake -S . -B /work/build-bench-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build /work/build-bench-rel --target bench_mailbox_commands
//   /work/build-bench-rel/bench/bench_mailbox_commands
// Peak memory is read from VmHWM in /proc/self/status, reset before each call
// through /proc/self/clear_refs ("hwm_reset" is 0 when that was refused, and
// the growth then counts from the highest mark so far).
#include "app/store/contacts.h"
#include "app/shell/router.h"
#include "app/store/secrets.h"
#include "app/shell/setup.h"
#include "app/base/shell.h"
#include "tests/support/no_windows.h"
#include "app/state/state.h"
#include "bench/app_bench.h"
#include "bench/bench_support.h"
#include "core/log.h"
#include "core/records.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace ostrel_bench;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr size_t kDefaultMessages = 100'000;
constexpr uint32_t kPage = 50;
const std::string kFolder = "Bench";
const std::string kBigFolder = "Big";
const std::string kAccountId = "acc-bench";
// Base64 lines of 76 characters and CRLF carry 57 bytes in 78: an attachment
// of this size makes a message of about 20 MB.
constexpr size_t kBigAttachment = 20'000'000 / 78 * 57;

// Each message of the list folder has a sender of its own, as a busy inbox
// would: every listed sender is recorded, and contacts.json grows.
std::string list_message(size_t n) {
    return make_message(n, "Sender " + std::to_string(n) + " <sender" + std::to_string(n) + "@example.org>");
}

struct Fixture {
    Peers peers{"mailbox"};
    fs::path root, data;
    size_t big_size = 0;
    bool ready = false;

    Fixture() {
        quiet_log();
        if (!peers.up) return;
        use_peers_environment(peers.vars);

        size_t count = env_count("OSTREL_BENCH_MESSAGES", kDefaultMessages);
        peers.write_folder(kFolder, count, list_message);
        peers.warm_folder(kFolder, count, kPage);
        std::string big = attachment_message(kBigAttachment);
        big_size = big.size();
        peers.write_folder(kBigFolder, 1, [&](size_t) { return big; });
        {
            MinimalClient warm(peers.host(), peers.imap_port());
            warm.send("W1", "LOGIN \"" + peers.user() + "\" \"" + peers.password() + "\"");
            warm.send("W2", "SELECT " + kBigFolder);
            warm.send("W3", "UID FETCH 1 (BODYSTRUCTURE BODY.PEEK[])");
            warm.send("W4", "LOGOUT");
        }

        std::string tmpl = (data_parent() / "ostrel-bench-data-XXXXXX").string();
        root = mkdtemp(tmpl.data());
        data = root / "data";
        fs::create_directories(data);
        peers.write_accounts_file(data, kAccountId);
        if (!ovelta_lib::secrets::save_password(peers.user(), peers.password())) return;
        ready = true;
    }
    ~Fixture() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The application on the benchmark's data folder, every call on its account.
struct RunningApp : BenchApp {
    using BenchApp::BenchApp;
    ovelta_lib::Outcome call(std::string_view cmd, json args) const {
        args["accountId"] = kAccountId;
        return BenchApp::call(cmd, std::move(args));
    }
};

const json kListArgs = {{"folder", kFolder}, {"limit", kPage}};

// Checked inside the timing, so without parsing an answer given as text: its
// records are counted by their first key (a key inside a string is escaped).
size_t answer_records(const ovelta_lib::Outcome& o) {
    if (o.kind != ovelta_lib::Outcome::Kind::Ok) return 0;
    if (!o.text) return o.value.is_array() ? o.value.size() : 0;
    constexpr std::string_view kRecord = R"({"folder":)";
    size_t records = 0;
    for (size_t at = o.text->find(kRecord); at != std::string::npos; at = o.text->find(kRecord, at + kRecord.size()))
        ++records;
    return records;
}

bool full_page(const ovelta_lib::Outcome& o) { return answer_records(o) == kPage; }

ordered_json page_records(ovelta_lib::Outcome o) { return ordered_json::parse(ovelta_lib::value_text(std::move(o))); }

// Mean wall times of one call, for the ratios and shares reported.
double g_bare_ms = 0;
double g_warm_ms = 0;

void BM_BareExchange(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start and seed the test servers");
    MinimalClient c(f.peers.host(), f.peers.imap_port());
    c.send("A1", "LOGIN \"" + f.peers.user() + "\" \"" + f.peers.password() + "\"");
    c.send("A2", "SELECT " + kFolder);
    unsigned tag = 3;
    auto next = [&] { return std::string("A").append(std::to_string(tag++)); };
    bare_page(c, next, kPage);  // untimed, as ours has one
    auto usage = ProcessUsage::now();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) bare_page(c, next, kPage);
    g_bare_ms = ms_since(start) / static_cast<double>(state.iterations());
    auto page = ProcessUsage::now().per(usage, static_cast<double>(state.iterations()));
    state.counters["cpu_ms"] = page.cpu_ms();
    state.counters["kernel_ms"] = page.system_ms;
    state.counters["switches"] = page.switches();
}

// The same page on a new connection each time: login, select, page, logout.
// What a first call costs the server (a new process of its own that reads
// the folder) is in it, as it is in BM_ListCold.
void BM_BareExchangeCold(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start and seed the test servers");
    for (auto _ : state) {
        MinimalClient c(f.peers.host(), f.peers.imap_port());
        unsigned tag = 1;
        auto next = [&] { return std::string("C").append(std::to_string(tag++)); };
        c.send(next(), "LOGIN \"" + f.peers.user() + "\" \"" + f.peers.password() + "\"");
        c.send(next(), "SELECT " + kFolder);
        bare_page(c, next, kPage);
        c.send(next(), "LOGOUT");
    }
}

void BM_ListWarm(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start and seed the test servers");
    RunningApp app(f.data);
    if (!app.app) return state.SkipWithError("setup failed");
    // The first call connects, logs in and selects; the second one, untimed,
    // counts the round trips from the command log.
    if (!full_page(app.call("list_messages", kListArgs))) return state.SkipWithError("no page");
    auto sink = std::make_shared<RoundTripSink>();
    if (auto filter = pevo_core::log::parse_filter("off,pevo_core::imap::conn=debug"))
        pevo_core::log::set_filter(*filter);
    pevo_core::log::add_sink(sink);
    bool page_ok = full_page(app.call("list_messages", kListArgs));
    pevo_core::log::remove_sink(sink);
    if (auto filter = pevo_core::log::parse_filter("warn")) pevo_core::log::set_filter(*filter);
    if (!page_ok) return state.SkipWithError("no page");

    auto usage = ProcessUsage::now();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!full_page(app.call("list_messages", kListArgs))) state.SkipWithError("short page");
    g_warm_ms = ms_since(start) / static_cast<double>(state.iterations());
    auto page = ProcessUsage::now().per(usage, static_cast<double>(state.iterations()));
    state.counters["cpu_ms"] = page.cpu_ms();
    state.counters["kernel_ms"] = page.system_ms;
    state.counters["switches"] = page.switches();
    if (g_bare_ms > 0) state.counters["ratio"] = g_warm_ms / g_bare_ms;
    state.counters["round_trips"] = static_cast<double>(sink->round_trips);
}

void BM_ListCold(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start and seed the test servers");
    for (auto _ : state) {
        state.PauseTiming();
        {
            RunningApp app(f.data);
            if (!app.app) {
                state.SkipWithError("setup failed");
                break;
            }
            state.ResumeTiming();
            bool page_ok = full_page(app.call("list_messages", kListArgs));
            state.PauseTiming();
            if (!page_ok) state.SkipWithError("no page");
        }
        state.ResumeTiming();
    }
}

void BM_RecordSenders(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start and seed the test servers");
    RunningApp app(f.data);
    if (!app.app) return state.SkipWithError("setup failed");
    auto page = app.call("list_messages", kListArgs);
    if (!full_page(page)) return state.SkipWithError("no page");
    // The page's senders as the command records them, after its IMAP work.
    std::vector<std::pair<std::optional<pevo_core::Address>, std::string>> senders;
    for (const auto& m : page_records(std::move(page))) {
        std::optional<pevo_core::Address> from;
        if (m["from"].is_object()) {
            pevo_core::Address a;
            if (m["from"]["name"].is_string()) a.name = m["from"]["name"].get<std::string>();
            a.email = m["from"]["email"].get<std::string>();
            from = std::move(a);
        }
        senders.emplace_back(std::move(from), m["date"].get<std::string>());
    }
    auto store = ovelta_lib::state::try_app_state(*app.app)->store.get();
    std::vector<pevo_core::MessageSummary> listed(senders.size());
    for (size_t i = 0; i < senders.size(); ++i) {
        listed[i].from = senders[i].first;
        listed[i].date = senders[i].second;
    }
    // What the command waits for: the page recorded in memory. The file is
    // written behind it; the writer is let finish outside the timing.
    double total_ms = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        (void)ovelta_lib::contacts::record_senders(*store, listed);
        total_ms += ms_since(start);
        state.PauseTiming();
        ovelta_lib::contacts::wait_until_written();
        state.ResumeTiming();
    }
    double ms = total_ms / static_cast<double>(state.iterations());
    if (g_warm_ms > 0) state.counters["share"] = ms / g_warm_ms;
    state.counters["senders"] = static_cast<double>(senders.size());
}

// A phrase of message count - 60 (and of the few whose numbers start with
// its digits), off the first page.
std::string search_phrase() {
    return "message " + std::to_string(env_count("OSTREL_BENCH_MESSAGES", kDefaultMessages) - 60);
}

double g_bare_search_ms = 0;

void BM_BareSearch(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start and seed the test servers");
    MinimalClient c(f.peers.host(), f.peers.imap_port());
    c.send("S1", "LOGIN \"" + f.peers.user() + "\" \"" + f.peers.password() + "\"");
    c.send("S2", "SELECT " + kFolder);
    std::string q = "\"" + search_phrase() + "\"";
    std::string cmd = "UID SEARCH RETURN (ALL) CHARSET UTF-8 UNDELETED OR OR SUBJECT " + q + " FROM " + q + " TEXT " + q;
    unsigned tag = 3;
    auto search = [&] { c.send("S" + std::to_string(tag++), cmd); };
    search();  // untimed: the server's first search of the folder
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) search();
    g_bare_search_ms = ms_since(start) / static_cast<double>(state.iterations());
}

void search_benchmark(benchmark::State& state, const json& folder) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start and seed the test servers");
    RunningApp app(f.data);
    if (!app.app) return state.SkipWithError("setup failed");
    const json args = {{"query", {{"text", search_phrase()}}}, {"folder", folder}};
    // Untimed, twice: the connection, the login and the folder list, and a
    // session left where the timed searches find it (the first call may meet
    // the start's own work on the other slot).
    size_t hits = answer_records(app.call("search_query", args));
    if (hits == 0 || answer_records(app.call("search_query", args)) != hits) return state.SkipWithError("no hits");
    auto usage = ProcessUsage::now();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (answer_records(app.call("search_query", args)) != hits) state.SkipWithError("other hits");
    double ms = ms_since(start) / static_cast<double>(state.iterations());
    auto one = ProcessUsage::now().per(usage, static_cast<double>(state.iterations()));
    state.counters["cpu_ms"] = one.cpu_ms();
    state.counters["hits"] = static_cast<double>(hits);
    if (g_bare_search_ms > 0) state.counters["ratio"] = ms / g_bare_search_ms;
}

void BM_SearchFolder(benchmark::State& state) { search_benchmark(state, kFolder); }
void BM_SearchAll(benchmark::State& state) { search_benchmark(state, nullptr); }

void BM_GetMessageBig(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start and seed the test servers");
    RunningApp app(f.data);
    if (!app.app) return state.SkipWithError("setup failed");
    // Connect and select with a small call, so the first measured call starts
    // from a heap that never held the large message.
    if (app.call("list_messages", {{"folder", kBigFolder}}).kind != ovelta_lib::Outcome::Kind::Ok)
        return state.SkipWithError("no list");
    const json args = {{"folder", kBigFolder}, {"uid", 1}};
    size_t peak_growth_kb = 0, first_growth_kb = 0;
    bool reset = true, first = true;
    for (auto _ : state) {
        state.PauseTiming();
        size_t before_kb = status_kb("VmRSS:");
        reset = reset_peak() && reset;
        size_t mark_kb = reset ? 0 : status_kb("VmHWM:");
        state.ResumeTiming();
        auto detail = app.call("get_message", args);
        state.PauseTiming();
        if (detail.kind != ovelta_lib::Outcome::Kind::Ok) state.SkipWithError("get_message failed");
        size_t hwm_kb = status_kb("VmHWM:");
        size_t growth_kb = hwm_kb > std::max(before_kb, mark_kb) ? hwm_kb - std::max(before_kb, mark_kb) : 0;
        if (first) first_growth_kb = growth_kb;
        first = false;
        peak_growth_kb = std::max(peak_growth_kb, growth_kb);
        state.ResumeTiming();
    }
    double size_mb = static_cast<double>(f.big_size) / 1e6;
    state.counters["size_MB"] = size_mb;
    state.counters["peak_growth_MB"] = static_cast<double>(peak_growth_kb) * 1024 / 1e6;
    state.counters["first_growth_MB"] = static_cast<double>(first_growth_kb) * 1024 / 1e6;
    state.counters["growth_ratio"] = static_cast<double>(peak_growth_kb) * 1024 / static_cast<double>(f.big_size);
    state.counters["hwm_reset"] = reset ? 1 : 0;
}

}  // namespace

// The order matters: the ratios need the bare exchange and the bare search
// first, the share the warm list.
BENCHMARK(BM_BareExchange)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_ListWarm)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_BareExchangeCold)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ListCold)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RecordSenders)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_GetMessageBig)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareSearch)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SearchFolder)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SearchAll)->Unit(benchmark::kMillisecond)->Iterations(10);
