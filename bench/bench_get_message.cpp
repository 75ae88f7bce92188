// get_message's IMAP work (fetch_message_detail: the whole-message FETCH and
// the detail built from it) on big messages in dovecot, against a minimal
// client of this benchmark's own that sends the same FETCH and only frames
// the answer.
//
//   bench_get_message          starts its own scripts/test-servers instance,
//                              writes the messages as maildir files, and stops
//                              the instance at the end
//
// The messages (argument = UID):
//   1  60,000 tiny attachments (about 9.8 MB)
//   2  10,000 tiny attachments (about 1.6 MB)
//   3  one attachment of about 19.5 MB as written (14.6 MB decoded) in a
//      message of 20 MB
//
// Reported: wall time; "ours_median_ms" and "bare_median_ms", the medians of
// our call and of the minimal client's fetch of the same message, run in turn
// in each iteration; "ratio", the first over the second; "peak_growth_MB",
// the growth of this process's resident memory during one call (VmHWM, reset
// before each call through /proc/self/clear_refs after the heap's free memory
// went back to the system; "hwm_reset" is 0 when the reset was refused);
// "growth_ratio", that over the message's size; "attachments", how many the
// detail lists; the process's CPU time and context switches per call of ours.
// BM_GetMessageThreads/<uid>/<threads> runs our call on a strand of an
// io_context that many threads run.
//
// Goals: growth_ratio under 3 for every message and under 2 for message 3;
// ratio under 1.5.
//
// BM_BuildDetail builds the detail of the same messages from their bytes,
// without servers or a socket: the share of get_message that is not the
// exchange.
//
// OSTREL_SOURCE_DIR must name the source tree (for scripts/test-servers).
// Measure with a build without sanitizers, for example:
//   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/rel --target bench_get_message
//   OSTREL_SOURCE_DIR=$PWD build/rel/bench/bench_get_message
#include "bench/bench_support.h"
#include "core/imap/detail.h"
#include "core/imap/fetch_ops.h"
#include "core/imap/select_ops.h"
#include "core/log.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <malloc.h>

#include <algorithm>
#include <future>
#include <map>
#include <thread>
#include <optional>
#include <string>
#include <vector>

using namespace pevo_core;
using namespace pevo_core::imap;
using namespace ostrel_bench;

namespace {

const std::string kFolder = "Big";

std::string many_parts(size_t parts) {
    std::string m = "From: Parts <parts@example.org>\r\nTo: Alice <alice@ostrel.test>\r\nSubject: Many parts\r\n"
                    "Date: Tue, 3 Jun 2025 10:00:00 +0200\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n"
                    "--=_b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe parts follow.\r\n";
    for (size_t i = 0; i < parts; ++i)
        m += "--=_b\r\nContent-Type: application/octet-stream; name=\"p" + std::to_string(i) +
             ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nUEsDBBQAAAAIAAAAIQBkYXRhIG9mIGEgdGlueSBwYXJ0\r\n";
    m += "--=_b--\r\n";
    return m;
}

std::vector<std::string> bench_messages() {
    return {many_parts(60'000), many_parts(10'000), attachment_message(20'000'000 / 78 * 57)};
}

struct Fixture {
    Peers peers{"get-message"};
    std::map<uint32_t, size_t> sizes;
    bool ready = false;

    Fixture() {
        if (auto filter = log::parse_filter("warn")) log::set_filter(*filter);
        log::set_colour(false);
        if (!peers.up) return;
        std::vector<std::string> messages = bench_messages();
        for (size_t i = 0; i < messages.size(); ++i) sizes[static_cast<uint32_t>(i + 1)] = messages[i].size();
        peers.write_folder(kFolder, messages.size(), [&](size_t n) { return messages[n - 1]; });
        MinimalClient warm(peers.host(), peers.imap_port());
        warm.send("W1", "LOGIN \"" + peers.user() + "\" \"" + peers.password() + "\"");
        warm.send("W2", "SELECT " + kFolder);
        warm.send("W3", "UID FETCH 1:* (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])");
        warm.send("W4", "LOGOUT");
        ready = true;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_BareFetch(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start and seed the test servers");
    uint32_t uid = static_cast<uint32_t>(state.range(0));
    MinimalClient c(f.peers.host(), f.peers.imap_port());
    c.send("A1", "LOGIN \"" + f.peers.user() + "\" \"" + f.peers.password() + "\"");
    c.send("A2", "SELECT " + kFolder);
    unsigned tag = 3;
    size_t bytes = 0;
    for (auto _ : state) {
        std::string answer = c.send("A" + std::to_string(tag++), "UID FETCH " + std::to_string(uid) +
                                                                    " (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])");
        bytes = answer.size();
    }
    state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Where our calls run: with no threads, an io_context run by the calling
// thread for each call; with threads, a strand of an io_context that many
// threads run, as a task of the application runs on its network context.
class Runner {
public:
    explicit Runner(unsigned threads) : work_(boost::asio::make_work_guard(io_)) {
        if (threads == 0) work_.reset();
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~Runner() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    template <typename Make>
    void run(Make make) {
        if (threads_.empty()) {
            io_.restart();
            boost::asio::co_spawn(io_, make(), boost::asio::detached);
            io_.run();
            return;
        }
        std::promise<void> done;
        boost::asio::co_spawn(boost::asio::make_strand(io_), make(), [&done](std::exception_ptr) { done.set_value(); });
        done.get_future().wait();
    }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// Each iteration runs the minimal client's fetch and then ours on the same
// message, so the two see the same load; the ratio is of their medians.
void get_message(benchmark::State& state, unsigned threads) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("could not start and seed the test servers");
    uint32_t uid = static_cast<uint32_t>(state.range(0));
    Runner runner(threads);
    auto run = [&](auto make) { runner.run(make); };
    std::optional<ImapSession> session;
    ServerSettings settings;
    settings.login = f.peers.user();
    settings.imap = Endpoint{f.peers.host(), f.peers.imap_port(), Security::Plain};
    run([&]() -> boost::asio::awaitable<void> {
        auto s = co_await connect_and_login(settings, f.peers.password());
        if (s) session.emplace(std::move(*s));
    });
    if (!session) return state.SkipWithError("login failed");
    run([&]() -> boost::asio::awaitable<void> { (void)co_await select_folder(*session, kFolder, false); });
    MinimalClient bare(f.peers.host(), f.peers.imap_port());
    bare.send("B1", "LOGIN \"" + f.peers.user() + "\" \"" + f.peers.password() + "\"");
    bare.send("B2", "SELECT " + kFolder);
    unsigned tag = 3;

    size_t peak_growth_kb = 0, attachments = 0;
    bool reset = true, ok = true;
    std::vector<double> ours_ms, bare_ms;
    ProcessUsage usage_sum{};
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto start = std::chrono::steady_clock::now();
            std::string answer = bare.send("B" + std::to_string(tag++), "UID FETCH " + std::to_string(uid) +
                                                                         " (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])");
            bare_ms.push_back(ms_since(start));
        }
        malloc_trim(0);
        size_t before_kb = status_kb("VmRSS:");
        reset = reset_peak() && reset;
        size_t mark_kb = reset ? 0 : status_kb("VmHWM:");
        auto usage = ProcessUsage::now();
        auto start = std::chrono::steady_clock::now();
        state.ResumeTiming();
        run([&]() -> boost::asio::awaitable<void> {
            auto d = co_await fetch_message_detail(*session, kFolder, uid);
            ok = d.has_value();
            if (d) attachments = d->attachments.size();
        });
        state.PauseTiming();
        ours_ms.push_back(ms_since(start));
        usage_sum.add(usage, ProcessUsage::now());
        size_t hwm_kb = status_kb("VmHWM:");
        size_t base_kb = std::max(before_kb, mark_kb);
        peak_growth_kb = std::max(peak_growth_kb, hwm_kb > base_kb ? hwm_kb - base_kb : 0);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("fetch_message_detail failed");
            break;
        }
    }
    double size = static_cast<double>(f.sizes[uid]);
    state.counters["size_MB"] = size / 1e6;
    state.counters["peak_growth_MB"] = static_cast<double>(peak_growth_kb) * 1024 / 1e6;
    state.counters["growth_ratio"] = static_cast<double>(peak_growth_kb) * 1024 / size;
    state.counters["attachments"] = static_cast<double>(attachments);
    state.counters["hwm_reset"] = reset ? 1 : 0;
    state.counters["ours_median_ms"] = median(ours_ms);
    state.counters["bare_median_ms"] = median(bare_ms);
    if (median(bare_ms) > 0) state.counters["ratio"] = median(ours_ms) / median(bare_ms);
    // Per call of ours.
    usage_sum.report(state, 1.0 / static_cast<double>(std::max<size_t>(ours_ms.size(), 1)));
}

void BM_BuildDetail(benchmark::State& state) {
    if (auto filter = log::parse_filter("warn")) log::set_filter(*filter);
    const std::string message = bench_messages()[static_cast<size_t>(state.range(0)) - 1];
    size_t attachments = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string raw = message;  // the detail takes the bytes it is built from
        state.ResumeTiming();
        auto d = detail::build_message_detail(kFolder, 1, std::move(raw), {}, std::nullopt,
                                              static_cast<uint32_t>(message.size()));
        if (!d) return state.SkipWithError("build_message_detail failed");
        attachments = d->attachments.size();
    }
    state.counters["attachments"] = static_cast<double>(attachments);
}

void BM_GetMessage(benchmark::State& state) { get_message(state, 0); }

// The same call on a strand of `threads` threads (second argument): one, as
// an account's tasks run, against one per core, as every task once ran.
void BM_GetMessageThreads(benchmark::State& state) { get_message(state, static_cast<unsigned>(state.range(1))); }

}  // namespace

BENCHMARK(BM_BuildDetail)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFetch)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GetMessage)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_GetMessageThreads)
    ->ArgsProduct({{2, 3}, {1, std::max(2, static_cast<int>(std::thread::hardware_concurrency()))}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
