// Importing an mbox file and exporting a folder, through the router on a
// real application (as ostrel-drive builds it) against dovecot, each held to
// a minimal client that sends the same IMAP commands.
//
//   bench_mail_files   starts its own scripts/test-servers instance, writes
//                      the export folder's maildir files directly, and stops
//                      the instance at the end
//
// What it measures:
//   BM_ImportBare    the messages of the mbox file read as a stream and sent
//                    with one APPEND each, one after the other
//   BM_ImportOurs    import_mail of the same file into another folder; wall
//                    time, "ratio" over the bare import, and "peak_growth_mb":
//                    the highest resident memory sampled during the call
//                    (every 5 ms) over the resident memory before it
//   BM_ExportBare    the folder's UIDs and sizes, then UID FETCH (UID
//                    INTERNALDATE BODY.PEEK[]) of 50 messages at a time, the
//                    answers written to a file as they come
//   BM_ExportOurs    export_folder of that folder; wall time, "ratio" and
//                    "peak_growth_mb" as above
//   Both exports also report the process's CPU time ("user_ms",
//   "system_ms") and context switches ("vol_switches", "invol_switches");
//   the memory sampler's thread adds about 200 voluntary switches a second.
//   BM_ImportOneLargeMessage/0 (an mbox of one message), /1 (an .eml):
//                    import_mail of one message of
//                    OSTREL_BENCH_LARGE_MESSAGE_MB MiB (default 200);
//                    "peak_growth_mb" and "growth_per_message", the peak
//                    growth over the message's size (goal: under 1.5, the
//                    message held once from the file to the wire)
//
// The machine's load moves single runs a lot: compare medians of several,
// for example --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.
//
// Goals: peak memory growth under 64 MiB and the same for a file or folder
// of any size; ratios at most 1.5.
//
// Sizes: OSTREL_BENCH_IMPORT_MESSAGES (default 10,000 of 50 KB, about 512
// MiB) and OSTREL_BENCH_EXPORT_MESSAGES (default 20,000 of 50 KB, about
// 1 GB). OSTREL_BENCH_DATA_PARENT says where the mbox files go. Measure with a
// build without sanitizers (see bench_mailbox_commands.cpp).
#include "app/shell/router.h"
#include "app/shell/setup.h"
#include "app/state/state.h"
#include "app/store/secrets.h"
#include "bench/bench_support.h"
#include "core/log.h"
#include "core/mbox.h"
#include "tests/support/no_windows.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <atomic>
#include <future>
#include <thread>

using namespace ostrel_bench;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kAccountId = "acc-bench";
const std::string kExportFolder = "Export";
constexpr size_t kMessageBytes = 50 * 1024;

// A plain message of about kMessageBytes: a few headers and 76-character lines.
std::string bench_message(size_t n) {
    std::string m = "From: Ann Example <ann@example.org>\r\nTo: Alice <alice@ostrel.test>\r\n"
                    "Subject: Import " + std::to_string(n) + "\r\nDate: Tue, 3 Jun 2025 10:00:00 +0200\r\n"
                    "Message-ID: <import-" + std::to_string(n) + "@example.org>\r\n\r\n";
    std::string line(76, 'a' + static_cast<char>(n % 26));
    while (m.size() < kMessageBytes) m += line + "\r\n";
    return m;
}

// The dialogs answer with the benchmark's own paths; events go nowhere.
class Dialogs : public ostrel_test::NoWindows {
public:
    std::filesystem::path open, save;
    ovelta_lib::ShellResult<std::optional<std::vector<std::filesystem::path>>> pick_files(ovelta_lib::OpenDialog) override {
        return std::optional<std::vector<std::filesystem::path>>(std::vector<std::filesystem::path>{open});
    }
    ovelta_lib::ShellResult<std::optional<std::filesystem::path>> pick_save_path(ovelta_lib::SaveDialog) override {
        return std::optional<std::filesystem::path>(save);
    }
};

size_t rss_kb() { return status_kb("VmRSS:"); }

// The highest resident memory while `work` runs, sampled every 5 ms.
template <typename Fn>
size_t peak_kb_during(Fn&& work) {
    std::atomic<bool> done{false};
    std::atomic<size_t> peak{rss_kb()};
    std::thread sampler([&] {
        while (!done.load()) {
            size_t now = rss_kb();
            if (now > peak.load()) peak.store(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    work();
    done.store(true);
    sampler.join();
    return std::max(peak.load(), rss_kb());
}

struct Fixture {
    Peers peers{"mailfiles"};
    fs::path root, data, mbox;
    std::shared_ptr<Dialogs> shell = std::make_shared<Dialogs>();
    std::shared_ptr<ovelta_lib::App> app;
    size_t import_count = 0, export_count = 0;
    double bare_import_ms = 0, bare_export_ms = 0;
    bool ready = false;

    Fixture() {
        if (auto filter = pevo_core::log::parse_filter("warn")) pevo_core::log::set_filter(*filter);
        pevo_core::log::set_colour(false);
        if (!peers.up) return;
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "SSL_CERT_FILE", "PEVO_SERVER_URL"})
            setenv(name, peers.vars[name].c_str(), 1);
        import_count = env_count("OSTREL_BENCH_IMPORT_MESSAGES", 10'000);
        export_count = env_count("OSTREL_BENCH_EXPORT_MESSAGES", 20'000);
        peers.write_folder(kExportFolder, export_count, bench_message);
        std::string tmpl = (data_parent() / "ostrel-bench-files-XXXXXX").string();
        root = mkdtemp(tmpl.data());
        data = root / "data";
        fs::create_directories(data);
        mbox = root / "import.mbox";
        {
            std::ofstream out(mbox, std::ios::binary);
            std::string text;
            for (size_t i = 1; i <= import_count; ++i) {
                text.clear();
                pevo_core::mbox::write_mbox_message(text, bench_message(i), std::nullopt);
                out << text;
            }
        }
        shell->open = mbox;
        peers.write_accounts_file(data, kAccountId);
        if (!ovelta_lib::secrets::save_password(peers.user(), peers.password())) return;
        auto setup = ovelta_lib::setup::setup_app(shell, {data});
        if (!setup) return;
        app = std::move(setup).value();
        MinimalClient c(peers.host(), peers.imap_port());
        c.send("F1", "LOGIN \"" + peers.user() + "\" \"" + peers.password() + "\"");
        c.send("F2", "CREATE ImportBare");
        c.send("F3", "CREATE ImportOurs");
        // Dovecot indexes the export folder on first use: not in the figures.
        c.send("F4", "SELECT " + kExportFolder);
        c.send("F5", "UID FETCH 1:* (UID RFC822.SIZE)");
        // The messages read once, so that neither export pays for the first
        // read of the files (with one iteration each, the bare one runs first).
        for (size_t first = 1; first <= export_count; first += 500)
            c.send("W" + std::to_string(first), "UID FETCH " + std::to_string(first) + ":" +
                                                    std::to_string(std::min(first + 499, export_count)) + " (BODY.PEEK[])");
        c.send("F6", "LOGOUT");
        ready = true;
    }
    ~Fixture() {
        if (app) app->runtime->stop();
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }

    ovelta_lib::Outcome call(std::string_view cmd, json args) {
        args["accountId"] = kAccountId;
        std::promise<ovelta_lib::Outcome> done;
        auto answer = done.get_future();
        ovelta_lib::router::invoke(app, "main", cmd, std::move(args),
                                   [&done](ovelta_lib::Outcome o) { done.set_value(std::move(o)); });
        return answer.get();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ImportBare(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start and seed the test servers");
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        MinimalClient c(f.peers.host(), f.peers.imap_port());
        c.send("A1", "LOGIN \"" + f.peers.user() + "\" \"" + f.peers.password() + "\"");
        std::ifstream in(f.mbox, std::ios::binary);
        size_t n = 0;
        pevo_core::mbox::read_mbox_stream(in, [&](std::string&& m) {
            std::string tag = "B" + std::to_string(++n);
            c.write(tag + " APPEND ImportBare (\\Seen) {" + std::to_string(m.size()) + "+}\r\n");
            c.write(m + "\r\n");
            c.collect(tag);
            return true;
        });
        c.send("Z", "LOGOUT");
        f.bare_import_ms = ms_since(start);
    }
    state.counters["messages"] = static_cast<double>(f.import_count);
}

void BM_ImportOurs(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start and seed the test servers");
    for (auto _ : state) {
        auto picked = f.call("pick_mail_files", json::object());
        if (picked.kind != ovelta_lib::Outcome::Kind::Ok) return state.SkipWithError("the pick failed");
        size_t before = rss_kb();
        ovelta_lib::Outcome got;
        auto start = std::chrono::steady_clock::now();
        size_t peak = peak_kb_during([&] {
            got = f.call("import_mail", {{"folder", "ImportOurs"}, {"paths", picked.value}});
        });
        double ms = ms_since(start);
        if (got.kind != ovelta_lib::Outcome::Kind::Ok || got.value["imported"] != f.import_count)
            return state.SkipWithError(("the import did not finish: " + got.value.dump()).c_str());
        state.counters["wall_ms"] = ms;
        state.counters["ratio"] = f.bare_import_ms > 0 ? ms / f.bare_import_ms : 0;
        state.counters["peak_growth_mb"] = static_cast<double>(peak - before) / 1024.0;
    }
}

void BM_ExportBare(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start and seed the test servers");
    fs::path out = f.root / "bare.out";
    for (auto _ : state) {
        auto usage = ProcessUsage::now();
        auto start = std::chrono::steady_clock::now();
        MinimalClient c(f.peers.host(), f.peers.imap_port());
        c.send("A1", "LOGIN \"" + f.peers.user() + "\" \"" + f.peers.password() + "\"");
        c.send("A2", "SELECT " + kExportFolder);
        c.send("A3", "UID SEARCH UNDELETED");
        c.send("A4", "UID FETCH 1:* (UID RFC822.SIZE)");
        std::ofstream file(out, std::ios::binary);
        // Dovecot gives UIDs 1..n to the files in order.
        for (size_t first = 1; first <= f.export_count; first += 50) {
            size_t last = std::min(first + 49, f.export_count);
            file << c.send("E" + std::to_string(first),
                           "UID FETCH " + std::to_string(first) + ":" + std::to_string(last) +
                               " (UID INTERNALDATE BODY.PEEK[])");
        }
        file.close();
        c.send("Z", "LOGOUT");
        f.bare_export_ms = ms_since(start);
        ProcessUsage::report_since(usage, state);
    }
    fs::remove(out);
}

void BM_ExportOurs(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start and seed the test servers");
    f.shell->save = f.root / "export.mbox";
    for (auto _ : state) {
        size_t before = rss_kb();
        ovelta_lib::Outcome got;
        auto usage = ProcessUsage::now();
        auto start = std::chrono::steady_clock::now();
        size_t peak = peak_kb_during([&] {
            got = f.call("export_folder", {{"folder", kExportFolder}, {"format", "mbox"}});
        });
        double ms = ms_since(start);
        ProcessUsage::report_since(usage, state);
        if (got.kind != ovelta_lib::Outcome::Kind::Ok || !fs::exists(f.shell->save))
            return state.SkipWithError(("the export did not finish: " + got.value.dump()).c_str());
        state.counters["wall_ms"] = ms;
        state.counters["ratio"] = f.bare_export_ms > 0 ? ms / f.bare_export_ms : 0;
        state.counters["peak_growth_mb"] = static_cast<double>(peak - before) / 1024.0;
        state.counters["file_mb"] = static_cast<double>(fs::file_size(f.shell->save)) / 1048576.0;
        fs::remove(f.shell->save);
    }
}

// A message of about `bytes` with 76-character lines, written straight to
// the file so that the benchmark itself never holds it: as mbox (a
// separator line, LF line ends) or as an .eml (CR LF).
void write_large_message(const fs::path& path, size_t bytes, bool mbox) {
    const std::string end = mbox ? "\n" : "\r\n";
    std::ofstream out(path, std::ios::binary);
    if (mbox) out << "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n";
    out << "From: Ann Example <ann@example.org>" << end << "To: Alice <alice@ostrel.test>" << end
        << "Subject: One large message" << end << "Date: Tue, 3 Jun 2025 10:00:00 +0200" << end << end;
    std::string block;
    for (int i = 0; i < 4096; ++i) block += std::string(76, static_cast<char>('a' + i % 26)) + end;
    for (size_t written = 0; written < bytes; written += block.size()) out << block;
}

void BM_ImportOneLargeMessage(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start and seed the test servers");
    const bool mbox = state.range(0) == 0;
    const size_t bytes = env_count("OSTREL_BENCH_LARGE_MESSAGE_MB", 200) * 1048576;
    fs::path file = f.root / (mbox ? "large.mbox" : "large.eml");
    write_large_message(file, bytes, mbox);
    const std::string folder = mbox ? "LargeFromMbox" : "LargeFromEml";
    {
        MinimalClient c(f.peers.host(), f.peers.imap_port());
        c.send("F1", "LOGIN \"" + f.peers.user() + "\" \"" + f.peers.password() + "\"");
        c.send("F2", "CREATE " + folder);
        c.send("F3", "LOGOUT");
    }
    const fs::path before_open = f.shell->open;
    f.shell->open = file;
    for (auto _ : state) {
        auto picked = f.call("pick_mail_files", json::object());
        if (picked.kind != ovelta_lib::Outcome::Kind::Ok) return state.SkipWithError("the pick failed");
        size_t before = rss_kb();
        ovelta_lib::Outcome got;
        auto start = std::chrono::steady_clock::now();
        size_t peak = peak_kb_during([&] {
            got = f.call("import_mail", {{"folder", folder}, {"paths", picked.value}});
        });
        double ms = ms_since(start);
        if (got.kind != ovelta_lib::Outcome::Kind::Ok || got.value["imported"] != 1)
            return state.SkipWithError(("the import did not finish: " + got.value.dump()).c_str());
        const double message_mb = static_cast<double>(fs::file_size(file)) / 1048576.0;
        state.counters["wall_ms"] = ms;
        state.counters["message_mb"] = message_mb;
        state.counters["peak_growth_mb"] = static_cast<double>(peak - before) / 1024.0;
        state.counters["growth_per_message"] = static_cast<double>(peak - before) / 1024.0 / message_mb;
    }
    f.shell->open = before_open;
    fs::remove(file);
}

}  // namespace

BENCHMARK(BM_ImportOneLargeMessage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImportBare)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImportOurs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportBare)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportOurs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
