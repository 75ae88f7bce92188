// The response reader: frames one complete server response in a connection's
// read buffer (lines ending in LF, literals of announced length inside them),
// parses it, and hands it on as an ImapLine: the parsed value, or the raw bytes
// when the parser refuses it. Pure: no I/O, never waits.
#pragma once

#include "core/error.h"
#include "core/imap/response.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pevo_core::imap {

// What one ImapLine holds: a parsed response, or a refused one kept whole
// (first byte through the final LF, literal bytes included).
struct ImapLine {
    enum class Kind { Parsed, Raw };
    Kind kind = Kind::Parsed;
    ImapResponse response;  // Parsed
    std::string raw;        // Raw

    static ImapLine parsed(ImapResponse r) { return ImapLine{Kind::Parsed, std::move(r), {}}; }
    static ImapLine raw_bytes(std::string b) { return ImapLine{Kind::Raw, {}, std::move(b)}; }
    bool is_raw() const { return kind == Kind::Raw; }
    // The parsed value, or null for a raw line.
    const ImapResponse* get() const { return kind == Kind::Parsed ? &response : nullptr; }
};

// Upper bounds on what one server may make the client buffer. Each is far
// above what a real server sends for a real mailbox: a line holds the UIDs of a
// SEARCH over ten million messages (about 110 MB), a literal the largest
// message a provider accepts, a response a few of those together. Passing one
// fails the connection (kind network), so a session is replaced, not reused.
struct ReaderLimits {
    size_t max_line = size_t{128} << 20;      // 128 MiB of one line, literals excluded
    size_t max_literal = size_t{256} << 20;   // 256 MiB of one literal
    size_t max_response = size_t{384} << 20;  // 384 MiB of one whole response
};

// Received bytes not yet taken out as responses. The front always is the
// first byte of a response.
class ReadBuffer {
public:
    static constexpr size_t kInitialCapacity = 16 * 1024;
    static constexpr size_t kGrowWhenFreeAtMost = 32 * 1024 - 1;
    static constexpr size_t kMinGrowth = 64 * 1024;
    static constexpr size_t kMaxGrowth = size_t{64} << 20;

    explicit ReadBuffer(std::string host = {}, ReaderLimits limits = {});

    std::string_view data() const { return {storage_.data(), len_}; }
    size_t size() const { return len_; }
    size_t capacity() const { return storage_.size(); }
    bool empty() const { return len_ == 0; }

    // Makes room before a read: grows by max(needed - size, 64 KiB), at most
    // 64 MiB a step, when 32 KiB or less are free.
    void prepare_read();
    // Free space to read into, and how much of it was filled.
    char* free_begin() { return storage_.data() + len_; }
    size_t free_size() const { return storage_.size() - len_; }
    void commit(size_t n) { len_ += n; }
    // Appends bytes (tests and fuzzing feed the buffer this way).
    void append(std::string_view bytes);
    // Removes the first n bytes; the capacity stays.
    void consume(size_t n);
    // Drops everything (STARTTLS hands the stream to a new connection).
    void clear() { len_ = 0; needed = 0; }

    // Buffer length below which no complete response can be present.
    size_t needed = 0;
    std::string host;
    ReaderLimits limits;

private:
    std::vector<char> storage_;
    size_t len_ = 0;
};

// One complete response from the front of the buffer, or nothing when none is
// buffered yet. Fails (kind network) only when the server passes a limit.
Result<std::optional<ImapLine>> read_response(ReadBuffer& buffer);

// A readable rendering of a line for error texts (no literal contents).
std::string describe_line(const ImapLine& line);

}  // namespace pevo_core::imap
