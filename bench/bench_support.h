// What the benchmarks against dovecot share: their own scripts/test-servers
// instance, folders written straight into its maildirs, a minimal IMAP client
// that only frames answers (the yardstick our client is held to), the bare
// exchange of one newest page, and a round-trip counter over our command log.
#pragma once

#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace ostrel_bench {

inline std::string env(const char* n) {
    const char* v = std::getenv(n);
    return v ? v : "";
}

// KEY='value' lines of a test-servers env file.
inline std::map<std::string, std::string> read_env_file(const std::string& path) {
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

// The source tree, wherever the benchmark is started from: OSTREL_SOURCE_DIR
// when set, else the tree it was built from, else the first folder above the
// working folder or the program that holds scripts/test-servers.
inline std::filesystem::path project_root() {
    namespace fs = std::filesystem;
    auto holds = [](const fs::path& p) {
        std::error_code ec;
        return fs::exists(p / "scripts" / "test-servers", ec) && fs::exists(p / "bench" / "bench_support.h", ec);
    };
    if (std::string given = env("OSTREL_SOURCE_DIR"); !given.empty()) return given;
#ifdef OSTREL_BENCH_SOURCE_DIR
    if (holds(OSTREL_BENCH_SOURCE_DIR)) return OSTREL_BENCH_SOURCE_DIR;
#endif
    std::error_code ec;
    for (fs::path start : {fs::current_path(ec), fs::read_symlink("/proc/self/exe", ec).parent_path()})
        for (fs::path p = start; !p.empty(); p = p.parent_path()) {
            if (holds(p)) return p;
            if (p == p.root_path()) break;
        }
    return fs::current_path(ec);
}

// Where the benchmark's data folder goes: OSTREL_BENCH_DATA_PARENT (say a
// tmpfs such as /dev/shm, to take the disk out of the figures), else the
// system's temporary folder.
inline std::filesystem::path data_parent() {
    std::string given = env("OSTREL_BENCH_DATA_PARENT");
    return given.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(given);
}

inline size_t env_count(const char* name, size_t fallback) {
    std::string v = env(name);
    return v.empty() ? fallback : std::stoul(v);
}

// One benchmark message: every fifth is multipart/alternative, the others
// plain text. `from` is the whole From field.
inline std::string make_message(size_t n, const std::string& from = "Ann Example <ann@example.org>") {
    std::string body = "Hello,\r\n\r\nthis is message " + std::to_string(n) +
                       " of the benchmark folder. The figures for the quarter are in the attached report; "
                       "please review them before the meeting on Thursday.\r\n\r\nRegards,\r\nAnn\r\n";
    std::string m = "Return-Path: <ann@example.org>\r\n"
                    "From: " + from + "\r\n"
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

// A message of a short text and one base64 attachment of `attachment_bytes`
// (76-character lines), as a scan sent by mail would be.
inline std::string attachment_message(size_t attachment_bytes) {
    std::string m = "From: Big Sender <big@example.org>\r\n"
                    "To: Alice <alice@ostrel.test>\r\n"
                    "Subject: The scans\r\n"
                    "Date: Tue, 3 Jun 2025 10:00:00 +0200\r\n"
                    "Message-ID: <bench-big@example.org>\r\n"
                    "MIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
                    "--outer\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe scans are attached.\r\n"
                    "--outer\r\nContent-Type: application/octet-stream; name=\"scans.bin\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n"
                    "Content-Disposition: attachment; filename=\"scans.bin\"\r\n\r\n";
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t chars = attachment_bytes / 3 * 4;
    m.reserve(m.size() + chars / 76 * 78 + 100);
    uint32_t x = 2463534242u;  // xorshift: content that does not compress to nothing
    for (size_t i = 0; i < chars; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        m += alphabet[x & 63];
        if (i % 76 == 75) m += "\r\n";
    }
    m += "\r\n--outer--\r\n";
    return m;
}

// kB of a "Vm...:" line of /proc/self/status.
inline size_t status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t len = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, len, key) == 0) return std::stoul(line.substr(len));
    return 0;
}

// The whole process's CPU time and context switches (all its threads), for
// counts that the machine's load moves less than wall time.
struct ProcessUsage {
    double user_ms = 0, system_ms = 0;
    double voluntary_switches = 0, involuntary_switches = 0;

    static ProcessUsage now() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
        return {ms(u.ru_utime), ms(u.ru_stime), static_cast<double>(u.ru_nvcsw), static_cast<double>(u.ru_nivcsw)};
    }
    // Adds what was used from `start` to `end`.
    void add(const ProcessUsage& start, const ProcessUsage& end) {
        user_ms += end.user_ms - start.user_ms;
        system_ms += end.system_ms - start.system_ms;
        voluntary_switches += end.voluntary_switches - start.voluntary_switches;
        involuntary_switches += end.involuntary_switches - start.involuntary_switches;
    }
    // As counters of `state` (a benchmark::State), each times `scale`.
    template <typename State>
    void report(State& state, double scale = 1.0) const {
        state.counters["user_ms"] = user_ms * scale;
        state.counters["system_ms"] = system_ms * scale;
        state.counters["vol_switches"] = static_cast<double>(voluntary_switches) * scale;
        state.counters["invol_switches"] = static_cast<double>(involuntary_switches) * scale;
    }
    // The usage since `start` as counters of `state`.
    template <typename State>
    static void report_since(const ProcessUsage& start, State& state) {
        ProcessUsage used;
        used.add(start, now());
        used.report(state);
    }
    // What was used since `since`, shared out over `n` steps.
    ProcessUsage per(const ProcessUsage& since, double n) const {
        if (n <= 0) return {};
        return {(user_ms - since.user_ms) / n, (system_ms - since.system_ms) / n,
                (voluntary_switches - since.voluntary_switches) / n,
                (involuntary_switches - since.involuntary_switches) / n};
    }
    double cpu_ms() const { return user_ms + system_ms; }
    double switches() const { return voluntary_switches + involuntary_switches; }
};

// Resets VmHWM to the current RSS; false when the kernel refuses.
inline bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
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
    MinimalClient(const MinimalClient&) = delete;
    MinimalClient& operator=(const MinimalClient&) = delete;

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
    // One response line as it came, its line break included.
    std::string line() { return read_line(); }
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
    void fill() {
        char tmp[65536];
        ssize_t n = ::read(fd_, tmp, sizeof tmp);
        if (n <= 0) std::abort();
        buf_.append(tmp, static_cast<size_t>(n));
    }
    std::string read_line() {
        size_t nl, from = 0;
        // Only the bytes a read added are searched: a long line costs its length once.
        while ((nl = buf_.find('\n', from)) == std::string::npos) {
            from = buf_.size();
            fill();
        }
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

// The newest UIDs of the answer to UID SEARCH RETURN (ALL): the last range.
inline std::string newest_set(const std::string& esearch, uint32_t n) {
    auto all = esearch.find("ALL ");
    std::string set = esearch.substr(all + 4, esearch.find_first_of("\r\n ", all + 4) - all - 4);
    auto last = set.substr(set.rfind(',') == std::string::npos ? 0 : set.rfind(',') + 1);
    auto colon = last.find(':');
    uint32_t hi = static_cast<uint32_t>(std::stoul(colon == std::string::npos ? last : last.substr(colon + 1)));
    return std::to_string(hi - n + 1) + ":" + std::to_string(hi);
}

// The commands our client sends for the newest page of a selected folder,
// answers only framed: NOOP, the UID search, the summary fetch, then the two
// preview fetches pipelined (plain bodies by TEXT, alternatives by their
// first part). `next_tag` gives a fresh tag per command.
inline void bare_page(MinimalClient& c, const std::function<std::string()>& next_tag, uint32_t page) {
    c.send(next_tag(), "NOOP");
    std::string found = c.send(next_tag(), "UID SEARCH RETURN (ALL) UNDELETED");
    std::string set = newest_set(found, page);
    std::string rows = c.send(next_tag(), "UID FETCH " + set + " (UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE "
                                                               "BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (LIST-UNSUBSCRIBE "
                                                               "LIST-ID PRECEDENCE X-OVELTA-SEND-AT IMPORTANCE X-PRIORITY "
                                                               "PRIORITY REFERENCES IN-REPLY-TO)])");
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
    std::string t1 = next_tag(), t2 = next_tag();
    c.write(t1 + " UID FETCH " + alt + " (UID BODY.PEEK[1]<0.2048>)\r\n" + t2 + " UID FETCH " + plain +
            " (UID BODY.PEEK[TEXT]<0.2048>)\r\n");
    c.collect(t1);
    c.collect(t2);
}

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

// A scripts/test-servers instance of the benchmark's own, stopped at the end.
struct Peers {
    std::string dir;
    std::map<std::string, std::string> vars;
    bool up = false;

    explicit Peers(const std::string& name) {
        dir = "/tmp/ostrel-bench-" + name + "-" + std::to_string(::getpid());
        up = std::system((script() + " start " + dir + " >/dev/null").c_str()) == 0;
        if (up) vars = read_env_file(dir + "/env");
    }
    ~Peers() {
        if (std::system((script() + " stop " + dir + " >/dev/null").c_str()) != 0)
            std::fprintf(stderr, "could not stop %s\n", dir.c_str());
    }
    Peers(const Peers&) = delete;
    Peers& operator=(const Peers&) = delete;

    std::string host() const { return vars.at("OSTREL_TEST_HOST"); }
    uint16_t imap_port() const { return static_cast<uint16_t>(std::stoi(vars.at("OSTREL_TEST_IMAP_PORT"))); }
    std::string user() const { return vars.at("OSTREL_TEST_USER1"); }
    std::string password() const { return vars.at("OSTREL_TEST_PASS1"); }

    // A folder of the first user written as maildir files, far faster than
    // APPEND: message n (1..count) is make(n). Dovecot gives UIDs in file order.
    void write_folder(const std::string& folder, size_t count, const std::function<std::string(size_t)>& make) const {
        std::filesystem::path box = std::filesystem::path(vars.at("OSTREL_TEST_MAILDIR")) / user() / folder;
        for (auto sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(box / sub);
        for (size_t i = 1; i <= count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%zu.M%zuP1.bench:2,", 1700000000 + i, i);
            std::ofstream(box / "cur" / name, std::ios::binary) << make(i);
        }
        if (::getuid() == 0) (void)std::system(("chown -R nobody: " + box.parent_path().string()).c_str());
    }

    // Dovecot indexes a folder on first use and caches what a page reads of
    // the newest messages: keep that out of the figures.
    void warm_folder(const std::string& folder, size_t count, uint32_t page) const {
        MinimalClient warm(host(), imap_port());
        warm.send("W1", "LOGIN \"" + user() + "\" \"" + password() + "\"");
        warm.send("W2", "SELECT " + folder);
        warm.send("W3", "UID SEARCH RETURN (ALL) UNDELETED");
        warm.send("W4", "UID FETCH " + std::to_string(count - page + 1) + ":" + std::to_string(count) +
                            " (UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER] "
                            "BODY.PEEK[TEXT]<0.2048> BODY.PEEK[1]<0.2048>)");
        warm.send("W5", "LOGOUT");
    }

    // "accounts.json" in `data` with one account of the first user: IMAP in
    // plain text, as the bare exchange speaks it, so that the comparison is of
    // the IMAP work; SMTP with STARTTLS.
    void write_accounts_file(const std::filesystem::path& data, const std::string& account_id) const {
        nlohmann::ordered_json record = {
            {"id", account_id},
            {"email", user()},
            {"displayName", "Bench"},
            {"providerId", "p-bench"},
            {"providerName", "Bench"},
            {"imap", {{"host", host()}, {"port", imap_port()}, {"security", "plain"}}},
            {"smtp", {{"host", host()}, {"port", std::stoi(vars.at("OSTREL_TEST_SMTP_PORT"))}, {"security", "starttls"}}},
            {"color", "#0F6CBD"},
            {"signature", ""},
        };
        std::ofstream(data / "accounts.json") << nlohmann::ordered_json::array({record}).dump(2);
    }

private:
    static std::string script() { return (project_root() / "scripts" / "test-servers").string(); }
};

inline double ms_since(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace ostrel_bench
