// mbox files: the writer of exported folders and the tolerant reader of
// imported ones. The format is mboxrd: a "From " separator line before every
// message, one ">" more on write in front of every line that reads ">*From ",
// one less on read. Files use LF; messages handed out use CRLF.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pevo_core::mbox {

// The separator date of a message without one: the start of 1970.
inline constexpr std::string_view kEpochSeparatorDate = "Thu Jan  1 00:00:00 1970";

// "%a %b %e %H:%M:%S %Y" of a UTC instant, with English names whatever the locale.
std::string format_separator_date(std::chrono::sys_seconds utc);

// Appends one message: "From MAILER-DAEMON <date>", its lines with LF ends and
// mboxrd quoting, then one empty line. The date is the message's instant (any
// offset already applied); none writes the 1970 date.
void write_mbox_message(std::string& out, std::string_view message,
                        std::optional<std::chrono::sys_seconds> date);

// A separator line (given without its line end): "From ", then among the
// following words a month abbreviation and a time such as 9:05 or 09:05:33.
bool is_mbox_separator(std::string_view line);

// Whether a file is read as mbox: by its name (".mbox", ".mbx") or by its first
// line. `bytes` may be the whole file or only its start.
bool looks_like_mbox(std::string_view file_name, std::string_view bytes);

// The streaming reader: feed every line of a file in order, then call finish.
class MboxReader {
public:
    // One input line, with or without its LF. Gives the previous message when
    // the line is a separator and that message is kept.
    std::optional<std::string> push_line(std::string_view line);
    // The last message, when it is kept; the reader then holds no message.
    std::optional<std::string> finish();

    std::uint64_t lines_read() const { return lines_; }
    // The bytes of the message being collected, and room for it to grow to
    // `bytes` without moving.
    std::size_t collected_bytes() const { return current_ ? current_->size() : 0; }
    void reserve(std::size_t bytes) {
        if (current_) current_->reserve(bytes);
    }

private:
    std::optional<std::string> current_;
    std::uint64_t lines_ = 0;
};

inline std::optional<std::string> mbox_push_line(MboxReader& reader, std::string_view line) {
    return reader.push_line(line);
}
inline std::optional<std::string> mbox_finish(MboxReader& reader) { return reader.finish(); }

// The messages of a whole file held in memory, in file order. A file that is
// not mbox is one message (none when it is empty or only white space).
std::vector<std::string> split_mail_file(std::string_view file_name, std::string_view bytes);

// How reading a stream ended.
enum class StreamEnd {
    Finished,   // the whole input was read and every message handed out
    Stopped,    // the callback asked to stop
    ReadError,  // the stream failed before its end
};

// Reads an mbox stream and hands out each message as it completes. Memory is
// bounded by the largest message, not by the input. The callback returns false
// to stop (a cancelled import).
StreamEnd read_mbox_stream(std::istream& in, const std::function<bool(std::string&&)>& on_message);

}  // namespace pevo_core::mbox
