// The newest page of 50 summaries with previews from a 100,000-message folder
// in dovecot: our client against a minimal client of this benchmark's own that
// sends the same IMAP commands and only frames the answers. Reports both
// times, their ratio and the round trips ours needed.
//
//   bench_summary_fetch        starts its own scripts/test-servers instance,
//                              writes the folder's maildir files directly,
//                              and stops the instance at the end
//
// OSTREL_SOURCE_DIR must name the source tree (for scripts/test-servers);
// OSTREL_BENCH_MESSAGES overrides the folder size and OSTREL_BENCH_ITERATIONS
// the pages our client fetches (for profiling). The minimal client runs
// first; ours reports "ratio" (its time over the minimal client's) and the
// round trips one page needed. Goal: ratio at most 1.2, at most 4 round trips.
#include "core/imap/select_ops.h"
#include "core/log.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/sinks/base_sink.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

using namespace pevo_core;
using namespace pevo_core::imap;

namespace {

constexpr size_t kDefaultMessages = 100'000;
constexpr uint32_t kPage = 50;
const std::string kFolder = "Bench";

std::string env(const char* n) {
    const char* v = std::getenv(n);
    return v ? v : "";
}

std::map<std::string, std::string> read_env_file(const std::string& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string v = line.substr(eq + 1);
        if (v.size() >= 2 && v.front() == '\'') v = v.substr(1, v.size() - 2);
        out[line.substr(0, eq)] = v;
    }
    return out;
}

// Every fifth message is multipart/alternative, the others plain text.
std::string make_message(size_t n) {
    std::string body = "Hello,\r\n\r\nthis is message " + std::to_string(n) +
                       " of the benchmark folder. The figures for the quarter are in the attached report; "
                       "please review them before the meeting on Thursday.\r\n\r\nRegards,\r\nAnn\r\n";
    std::string m = "Return-Path: <ann@example.org>\r\n"
                    "From: Ann Example <ann@example.org>\r\n"
                    "To: Alice <alice@ostrel.test>\r\n"
                    "Subject: =?utf-8?Q?Quarterly_report_n=C2=BA_" + std::to_string(n) + "?=\r\n"
                    "Date: Tue, 3 Jun 2025 10:00:00 +0200\r\n"
                    "Message-ID: <bench-" + std::to_string(n) + "@example.org>\r\n"
                    "List-Id: <reports.example.org>\r\n"
                    "MIME-Version: 1.0\r\n";
    if (n % 5 == 0) {
        m += "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\n"
             "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body +
             "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" + body + "</p>\r\n--b--\r\n";
    } else {
        m += "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
    }
    return m;
}

// A blocking IMAP client that writes command lines and reads to the tagged
// completion, skipping literals by their announced length. Nothing is parsed.
class MinimalClient {
public:
    MinimalClient(const std::string& host, uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        read_line();
    }
    ~MinimalClient() { ::close(fd_); }

    std::string send(const std::string& tag, const std::string& cmd) {
        write(tag + " " + cmd + "\r\n");
        return collect(tag);
    }
    void write(const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t n = ::write(fd_, s.data() + off, s.size() - off);
            if (n <= 0) std::abort();
            off += static_cast<size_t>(n);
        }
    }
    std::string collect(const std::string& tag) {
        std::string all;
        while (true) {
            std::string line = read_line();
            while (line.size() > 3 && line.back() == '\n' && line[line.size() - 3] == '}') {
                auto open = line.rfind('{');
                size_t n = std::stoul(line.substr(open + 1));
                line += read_bytes(n);
                line += read_line();
            }
            all += line;
            if (line.compare(0, tag.size() + 1, tag + " ") == 0) return all;
        }
    }

private:
    bool fill() {
        char tmp[65536];
        ssize_t n = ::read(fd_, tmp, sizeof tmp);
        if (n <= 0) std::abort();
        buf_.append(tmp, static_cast<size_t>(n));
        return true;
    }
    std::string read_line() {
        size_t nl;
        while ((nl = buf_.find('\n')) == std::string::npos) fill();
        std::string line = buf_.substr(0, nl + 1);
        buf_.erase(0, nl + 1);
        return line;
    }
    std::string read_bytes(size_t n) {
        while (buf_.size() < n) fill();
        std::string out = buf_.substr(0, n);
        buf_.erase(0, n);
        return out;
    }
    int fd_ = -1;
    std::string buf_;
};

// Counts the round trips of our client from its command log: each ordinary
// command is one, each run of pipelined commands one more.
class RoundTripSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    size_t round_trips = 0;
    bool in_pipeline = false;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string_view text(msg.payload.data(), msg.payload.size());
        if (text.find("imap > ") == std::string_view::npos) return;
        bool pipelined = text.find("(pipelined)") != std::string_view::npos;
        if (!pipelined || !in_pipeline) ++round_trips;
        in_pipeline = pipelined;
    }
    void flush_() override {}
};

struct Fixture {
    std::string dir;
    std::string host;
    uint16_t port = 0;
    std::string user, pass;
    bool ready = false;

    Fixture() {
        size_t count = env("OSTREL_BENCH_MESSAGES").empty() ? kDefaultMessages
                                                             : std::stoul(env("OSTREL_BENCH_MESSAGES"));
        std::string src = env("OSTREL_SOURCE_DIR");
        if (src.empty()) src = std::filesystem::current_path().string();
        dir = "/tmp/ostrel-bench-summary-" + std::to_string(::getpid());
        if (std::system((src + "/scripts/test-servers start " + dir + " >/dev/null").c_str()) != 0) return;
        auto vars = read_env_file(dir + "/env");
        host = vars["OSTREL_TEST_HOST"];
        port = static_cast<uint16_t>(std::stoi(vars["OSTREL_TEST_IMAP_PORT"]));
        user = vars["OSTREL_TEST_USER1"];
        pass = vars["OSTREL_TEST_PASS1"];
        // The folder is written as maildir files, far faster than APPEND.
        std::filesystem::path box = std::filesystem::path(vars["OSTREL_TEST_MAILDIR"]) / user / kFolder;
        for (auto sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(box / sub);
        for (size_t i = 1; i <= count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%zu.M%zuP1.bench:2,", 1700000000 + i, i);
            std::ofstream(box / "cur" / name, std::ios::binary) << make_message(i);
        }
        if (::getuid() == 0) std::system(("chown -R nobody: " + box.parent_path().string()).c_str());
        // Dovecot indexes the folder on first use; keep that out of the figures.
        MinimalClient warm(host, port);
        warm.send("W1", "LOGIN \"" + user + "\" \"" + pass + "\"");
        warm.send("W2", "SELECT " + kFolder);
        warm.send("W3", "UID SEARCH RETURN (ALL) UNDELETED");
        // and caches what a page reads of the newest messages.
        warm.send("W4", "UID FETCH " + std::to_string(count - kPage + 1) + ":" + std::to_string(count) +
                            " (UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER] "
                            "BODY.PEEK[TEXT]<0.2048> BODY.PEEK[1]<0.2048>)");
        warm.send("W5", "LOGOUT");
        ready = true;
    }
    ~Fixture() {
        std::string src = env("OSTREL_SOURCE_DIR");
        if (src.empty()) src = std::filesystem::current_path().string();
        if (std::system((src + "/scripts/test-servers stop " + dir + " >/dev/null").c_str()) != 0)
            std::fprintf(stderr, "could not stop %s\n", dir.c_str());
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

// The newest UIDs of the answer to UID SEARCH RETURN (ALL): the last range.
std::string newest_set(const std::string& esearch, uint32_t n) {
    auto all = esearch.find("ALL ");
    std::string set = esearch.substr(all + 4, esearch.find_first_of("\r\n ", all + 4) - all - 4);
    auto last = set.substr(set.rfind(',') == std::string::npos ? 0 : set.rfind(',') + 1);
    auto colon = last.find(':');
    uint32_t hi = static_cast<uint32_t>(std::stoul(colon == std::string::npos ? last : last.substr(colon + 1)));
    return std::to_string(hi - n + 1) + ":" + std::to_string(hi);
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
    auto page = [&] {
        c.send(next(), "NOOP");
        std::string found = c.send(next(), "UID SEARCH RETURN (ALL) UNDELETED");
        std::string set = newest_set(found, kPage);
        std::string rows = c.send(next(), "UID FETCH " + set + " (UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE "
                                                              "BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (LIST-UNSUBSCRIBE "
                                                              "LIST-ID PRECEDENCE X-OVELTA-SEND-AT IMPORTANCE X-PRIORITY "
                                                              "PRIORITY REFERENCES IN-REPLY-TO)])");
        // The same preview groups ours makes: plain bodies by TEXT, the
        // alternatives by their first part.
        std::string plain, alt;
        size_t pos = 0;
        while ((pos = rows.find("* ", pos)) != std::string::npos) {
            auto uid_at = rows.find("UID ", pos);
            auto bs = rows.find("BODYSTRUCTURE (", pos);
            if (uid_at == std::string::npos || bs == std::string::npos) break;
            std::string uid = rows.substr(uid_at + 4, rows.find(' ', uid_at + 4) - uid_at - 4);
            std::string& into = rows.compare(bs + 15, 1, "(") == 0 ? alt : plain;
            into += (into.empty() ? "" : ",") + uid;
            pos = bs + 15;
        }
        std::string t1 = next(), t2 = next();
        c.write(t1 + " UID FETCH " + alt + " (UID BODY.PEEK[1]<0.2048>)\r\n" + t2 + " UID FETCH " + plain +
                " (UID BODY.PEEK[TEXT]<0.2048>)\r\n");
        c.collect(t1);
        c.collect(t2);
    };
    page();  // untimed, as ours has one
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) page();
    g_minimal_ms = elapsed_ms(start, state.iterations());
}

}  // namespace

BENCHMARK(BM_MinimalClient)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_OurClient)->Unit(benchmark::kMillisecond)->Iterations(std::getenv("OSTREL_BENCH_ITERATIONS") ? std::atoi(std::getenv("OSTREL_BENCH_ITERATIONS")) : 100);
