// The people commands as the interface calls them: through the router, on a
// real application (setup hook, run time, blocking pool, data folder) with no
// windows and no peers.
//
// What it measures:
//   BM_ListContactsOneLetter  list_contacts with the query "a" over 20,000
//                             stored contacts (names of several scripts, most
//                             of them matching), copies, sort and the
//                             answer's JSON text as the page gets it included;
//                             "matches" is the list's length
//   BM_ListContactsByName     the same with a query that no address holds
//                             ("ünal"), so that every name is compared
//   BM_SaveAddressBook        save_address_book of a book of about 5 MiB of
//                             compact JSON: shape and size checks, the
//                             pretty-printed file written, synced and renamed
//                             into place, the book replaced in memory
// "cpu_ms" is the CPU time of the whole process per call (all threads).
//
// Goals: under 20 ms for the list, under 100 ms for the save on the disk of
// the data folder (OSTREL_BENCH_DIR, the temporary folder otherwise).
// Measure with a build without sanitizers, for example:
//   cmake -S . -B /work/build-bench-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build /work/build-bench-rel --target bench_people_commands
//   /work/build-bench-rel/bench/bench_people_commands
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/shell/router.h"
#include "app/shell/setup.h"
#include "bench/app_bench.h"
#include "app/state/state.h"
#include "app/store/address_book.h"
#include "app/store/contacts.h"
#include "core/log.h"
#include "tests/support/no_windows.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr size_t kContacts = 20'000;

// Names as an inbox collects them: Latin, accented, Arabic, some missing.
std::string contact_name(size_t i) {
    static const char* first[] = {"Sara", "Omar", "Émile", "ليلى", "Yusuf", "Maria", "Jonas", "فاطمة", "Chen", "Zoë"};
    static const char* last[] = {"Haddad", "Nordin", "Ünal", "الأحمد", "Kowalski", "Okafor", "Berg", "سليمان"};
    return std::string(first[i % 10]) + " " + last[(i / 10) % 8] + " " + std::to_string(i);
}

// A person record of the interface's kind; the native side never looks inside.
json person(size_t i) {
    return json{{"id", "p" + std::to_string(i)},
                {"name", contact_name(i)},
                {"emails", json::array({"person" + std::to_string(i) + "@example.org"})},
                {"phones", json::array({"+966 50 " + std::to_string(1000000 + i)})},
                {"company", "Example Trading"},
                {"notes", "Met at the spring fair; prefers mail in the morning."}};
}

json five_mib_book() {
    json book = {{"people", json::array()}, {"groups", json::array()}, {"version", 1}};
    size_t size = book.dump().size();
    for (size_t i = 0;; ++i) {
        json p = person(i);
        size_t add = p.dump().size() + 1;
        if (size + add > ovelta_lib::store::kMaxAddressBookBytes) break;
        size += add;
        book["people"].push_back(std::move(p));
    }
    return book;
}

// The stored contacts are written before the application starts and reads them.
fs::path seeded_data_folder() {
    ostrel_bench::quiet_log();
    // The heartbeat must go nowhere: plain http off this computer is refused before connecting.
    setenv("PEVO_SERVER_URL", "http://192.0.2.1", 1);
    const char* base = std::getenv("OSTREL_BENCH_DIR");
    std::string tmpl = (fs::path(base ? base : fs::temp_directory_path().string()) / "ostrel-bench-people-XXXXXX");
    fs::path dir = mkdtemp(tmpl.data());

    ovelta_lib::contacts::ContactMap map;
    for (size_t i = 0; i < kContacts; ++i) {
        std::string email = "person" + std::to_string(i) + "@example.org";
        std::optional<std::string> name;
        if (i % 7 != 0) name = contact_name(i);
        char used[40];
        std::snprintf(used, sizeof used, "2026-%02zu-%02zuT%02zu:%02zu:00+00:00", 1 + i % 12, 1 + i % 28,
                      i % 24, i % 60);
        map.emplace(email, ovelta_lib::store::Contact{email, name, static_cast<uint32_t>(i % 50), used});
    }
    (void)ovelta_lib::contacts::save_contacts_file(dir / "contacts.json", map);
    return dir;
}

struct RunningApp : ostrel_bench::BenchApp {
    fs::path dir;
    RunningApp() : RunningApp(seeded_data_folder()) {}
    explicit RunningApp(fs::path seeded) : BenchApp(seeded), dir(std::move(seeded)) {}
    ~RunningApp() {
        if (app) app->runtime->stop();
        app.reset();
        fs::remove_all(dir);
    }
};

RunningApp& running() {
    static RunningApp r;
    return r;
}

// CPU time of the whole process, every thread: the commands run on the
// blocking pool, and on a busy machine it is steadier than the wall clock.
double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void list_with(benchmark::State& state, const char* query) {
    auto& r = running();
    if (!r.app) {
        state.SkipWithError("the application did not start");
        return;
    }
    std::string answer;
    double cpu = process_cpu_ms();
    for (auto _ : state) {
        auto o = r.call("list_contacts", {{"query", query}});
        if (o.kind != ovelta_lib::Outcome::Kind::Ok) {
            state.SkipWithError("list_contacts failed");
            return;
        }
        answer = ovelta_lib::value_text(std::move(o));
    }
    state.counters["matches"] = static_cast<double>(json::parse(answer).size());
    state.counters["cpu_ms"] = (process_cpu_ms() - cpu) / static_cast<double>(state.iterations());
}

void BM_ListContactsOneLetter(benchmark::State& state) { list_with(state, "a"); }

// A query that no address holds: every name is compared.
void BM_ListContactsByName(benchmark::State& state) { list_with(state, "ünal"); }

void BM_SaveAddressBook(benchmark::State& state) {
    auto& r = running();
    if (!r.app) {
        state.SkipWithError("the application did not start");
        return;
    }
    const json args = {{"book", five_mib_book()}};
    double cpu = 0;
    for (auto _ : state) {
        json copy = args;  // the channel hands each call a parsed value of its own
        double cpu_start = process_cpu_ms();
        auto start = std::chrono::steady_clock::now();
        auto o = r.call("save_address_book", std::move(copy));
        auto end = std::chrono::steady_clock::now();
        cpu += process_cpu_ms() - cpu_start;
        if (o.kind != ovelta_lib::Outcome::Kind::Ok) {
            state.SkipWithError("save_address_book failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
    state.counters["compact_MiB"] = static_cast<double>(args["book"].dump().size()) / (1024.0 * 1024.0);
    state.counters["file_MiB"] =
        static_cast<double>(fs::file_size(r.dir / "address_book.json")) / (1024.0 * 1024.0);
}

}  // namespace

BENCHMARK(BM_ListContactsOneLetter)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ListContactsByName)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_SaveAddressBook)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
