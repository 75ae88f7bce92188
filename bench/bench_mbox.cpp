// mbox writing and reading speed on generated mail of realistic shape, and the
// peak memory of streaming a 1 GB file.
//
//   bench_mbox                              the in-memory benchmarks
//   OSTREL_BENCH_MBOX_GB=1 bench_mbox --benchmark_filter=Stream1GB
//                                           writes a 1 GB mbox to a temporary
//                                           file, reads it back as a stream and
//                                           reports the process's peak RSS
#include "core/mbox.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using namespace pevo_core::mbox;

namespace {

// Lower limit for the generated mail, 33,554,432 bytes. It counts the messages before any mbox
// framing, and make_corpus passes it by less than one message.
constexpr size_t kCorpusBytes = 32u << 20;

// The capitalised "From" makes roughly one body line in 22 start with "From ", the text that mbox
// uses as its message separator.
const char* const kWords[] = {"the", "meeting", "budget", "report", "tomorrow", "please", "review",
                              "attached", "thanks", "regards", "schedule", "project", "update", "and",
                              "we", "will", "send", "From", "final", "numbers", "quarter", "office"};

// One message: a header block with the usual fields and a few Received lines,
// a text body of wrapped lines (some beginning "From "), and in one of four
// messages a base64 attachment of 20 to 300 KB.
std::string make_message(std::mt19937& rng, int n) {
    std::string m;
    // Between 2 and 6 Received headers, each folded over three lines.
    int received = 2 + static_cast<int>(rng() % 5);
    for (int i = 0; i < received; ++i)
        m += "Received: from mx" + std::to_string(rng() % 90) + ".example.net (mx.example.net [192.0.2." +
             std::to_string(rng() % 250) + "])\r\n\tby mail.example.org with ESMTPS id " + std::to_string(rng()) +
             "\r\n\tfor <user@example.org>; Tue, 5 Mar 2024 09:07:02 +0000\r\n";
    m += "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n % 97) + "@example.com>\r\n";
    m += "To: user@example.org\r\nSubject: Message number " + std::to_string(n) + "\r\n";
    m += "Date: Tue, 5 Mar 2024 09:07:02 +0000\r\nMessage-ID: <" + std::to_string(rng()) + "@example.com>\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n";
    m += "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    // Between 10 and 159 body lines.
    int lines = 10 + static_cast<int>(rng() % 150);
    for (int i = 0; i < lines; ++i) {
        std::string line;
        // A line stops growing once it has 60 characters. The longest words have 8, so 59
        // characters plus a space and such a word gives the maximum of 68.
        while (line.size() < 60) {
            if (!line.empty()) line += ' ';
            line += kWords[rng() % std::size(kWords)];
        }
        m += line + "\r\n";
    }
    if (rng() % 4 == 0) {
        m += "--b1\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        // The size drawn is that of the decoded attachment, 20,000 to 299,999 bytes. At 57 bytes a
        // line this gives 350 to 5,263 full lines, which take 78 bytes each with CRLF, so the
        // message grows by about 27 to 411 KB. Full lines need no "=" padding.
        size_t b64_lines = (20000 + rng() % 280000) / 57;
        static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (size_t i = 0; i < b64_lines; ++i) {
            for (int j = 0; j < 76; ++j) m += kB64[rng() % 64];
            m += "\r\n";
        }
    }
    // Closes the multipart body whether or not an attachment was added.
    m += "--b1--\r\n";
    return m;
}

std::vector<std::string> make_corpus(size_t total) {
    // The fixed seed gives repeated runs the same messages, so their figures can be compared.
    std::mt19937 rng(42);
    std::vector<std::string> out;
    size_t bytes = 0;
    for (int n = 0; bytes < total; ++n) {
        out.push_back(make_message(rng, n));
        bytes += out.back().size();
    }
    return out;
}

// Built on first use and kept until exit. Callers take the reference before their timing loop, so
// generation stays out of the measurement.
const std::vector<std::string>& corpus() {
    static const auto c = make_corpus(kCorpusBytes);
    return c;
}

// The corpus as one mbox held in memory, shared by the two in-memory read benchmarks.
// write_mbox_message appends, so one string collects all the messages.
const std::string& corpus_file() {
    static const std::string file = [] {
        std::string f;
        // The same moment as the Date header in make_message, 5 Mar 2024 09:07:02 UTC.
        auto date = std::chrono::sys_seconds{std::chrono::seconds{1709629622}};
        for (const auto& m : corpus()) write_mbox_message(f, m, date);
        return f;
    }();
    return file;
}

// Linux reports ru_maxrss in KiB. It is the peak since the process started and never falls, so
// memory used earlier stays in it.
long max_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_MboxWrite(benchmark::State& state) {
    const auto& messages = corpus();
    size_t bytes = 0;
    // The export job writes into one buffer that it flushes and reuses; a fresh
    // buffer per pass would measure the kernel's page faults instead.
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (const auto& m : messages) write_mbox_message(out, m, std::nullopt);
        // Counts the mbox output, framing included, rather than the size of the source messages.
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MboxWrite)->Unit(benchmark::kMillisecond);

// Splits the whole file into a container, so all its messages are in memory together, unlike in
// BM_MboxReadStream.
void BM_MboxReadWhole(benchmark::State& state) {
    const auto& file = corpus_file();
    for (auto _ : state) {
        auto messages = split_mail_file("bench.mbox", file);
        benchmark::DoNotOptimize(messages.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_MboxReadWhole)->Unit(benchmark::kMillisecond);

void BM_MboxReadStream(benchmark::State& state) {
    const auto& file = corpus_file();
    for (auto _ : state) {
        // The string stream takes its own copy of the file, and that copy is part of each timed
        // pass.
        std::istringstream in(file);
        size_t n = 0;
        read_mbox_stream(in, [&](std::string&& m) {
            n += m.size();
            return true;
        });
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_MboxReadStream)->Unit(benchmark::kMillisecond);

// Streams a generated file of OSTREL_BENCH_MBOX_GB gigabytes from disk. Run it
// alone (--benchmark_filter) so that the peak RSS is this reader's.
void BM_MboxStream1GB(benchmark::State& state) {
    const char* gb = std::getenv("OSTREL_BENCH_MBOX_GB");
    if (!gb) {
        state.SkipWithError("set OSTREL_BENCH_MBOX_GB to generate the file");
        return;
    }
    // Fractions work: "0.5" gives 536,870,912 bytes.
    const uint64_t target = static_cast<uint64_t>(std::atof(gb) * (1ull << 30));
    // The process id keeps runs at the same time from sharing a file.
    auto path = std::filesystem::temp_directory_path() / ("bench_mbox_" + std::to_string(getpid()) + ".mbox");
    size_t largest = 0;
    {
        // The enclosing block closes this stream, which flushes the last bytes before the file is
        // read back.
        std::ofstream out(path, std::ios::binary);
        std::mt19937 rng(7);
        uint64_t written = 0;
        std::string batch;
        for (int n = 0; written < target; ++n) {
            std::string m = make_message(rng, n);
            largest = std::max(largest, m.size());
            // Only one message is held at a time, so writing the file does not raise the peak RSS
            // towards the file's size.
            batch.clear();
            write_mbox_message(batch, m, std::nullopt);
            out.write(batch.data(), static_cast<std::streamsize>(batch.size()));
            written += batch.size();
        }
    }
    // Taken after generation, so growth from here to max_rss_MiB belongs to the reading.
    const long rss_before = max_rss_kib();
    uint64_t messages = 0;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        read_mbox_stream(in, [&](std::string&& m) {
            ++messages;
            benchmark::DoNotOptimize(m.data());
            return true;
        });
    }
    // The size has to be read before the file is removed.
    const auto size = std::filesystem::file_size(path);
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["file_MiB"] = static_cast<double>(size) / (1 << 20);
    // The count runs over all passes, so it is divided to give the messages in one file.
    state.counters["messages"] = static_cast<double>(messages) / static_cast<double>(state.iterations());
    state.counters["largest_msg_KiB"] = static_cast<double>(largest) / 1024;
    state.counters["max_rss_before_MiB"] = static_cast<double>(rss_before) / 1024;
    state.counters["max_rss_MiB"] = static_cast<double>(max_rss_kib()) / 1024;
}
// One iteration, because the library would otherwise call the function again with larger counts,
// and each call writes the whole file anew.
BENCHMARK(BM_MboxStream1GB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
