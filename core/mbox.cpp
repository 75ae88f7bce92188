/*
 * Writes messages in mboxrd form and reads mbox data back into separate messages. MboxReader is
 * the core of both readers: split_mail_file feeds it lines from memory, read_mbox_stream feeds it
 * lines cut from fixed-size chunks. A message is complete only when the next separator or the end
 * of input arrives, so finish must follow the last push_line or the last message is lost. The
 * writer's quoting and closing empty line are undone by push_line and keep_message, so these must
 * change together.
 */
#include "core/mbox.h"

#include "core/unicode.h"

#include <array>
#include <cstring>
#include <memory>

namespace pevo_core::mbox {

namespace {

constexpr std::string_view kFrom = "From ";
// With a date after it, this line holds a month and a time, so is_mbox_separator accepts what the
// writer produces.
constexpr std::string_view kSeparatorHead = "From MAILER-DAEMON ";
// Only this much of a line after "From " is looked at for the month and the time.
constexpr size_t kSeparatorScan = 512;
// Read size of the streaming reader.
constexpr size_t kStreamChunk = 256 * 1024;

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// ">*From " at the start of a line: the mboxrd form that gets one more ">" on
// write and one less on read.
bool is_quoted_from(std::string_view line, size_t min_quotes) {
    // The writer passes 0, so a bare "From " line matches too; the reader passes 1, as there must
    // be a ">" to take away.
    size_t q = 0;
    while (q < line.size() && line[q] == '>') ++q;
    return q >= min_quotes && starts_with(line.substr(q), kFrom);
}

bool is_month_word(std::string_view w) {
    for (auto m : kMonths)
        if (w == m) return true;
    return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or two digits, ":", at least two digits; anything may follow.
bool is_time_word(std::string_view w) {
    size_t i = 0;
    while (i < w.size() && i < 3 && is_digit(w[i])) ++i;
    // "9:05" stops at i = 1 and "09:05:33" at i = 2; "123:45" reaches i = 3 and is refused.
    if (i == 0 || i > 2 || i >= w.size() || w[i] != ':') return false;
    return w.size() >= i + 3 && is_digit(w[i + 1]) && is_digit(w[i + 2]);
}

// Expects v below 100. Day 5 with a space as pad gives " 5", minute 5 with a zero gives "05".
void append_two(std::string& out, unsigned v, char pad) {
    out.push_back(v >= 10 ? static_cast<char>('0' + v / 10) : pad);
    out.push_back(static_cast<char>('0' + v % 10));
}

// Keep or drop a message that a separator or the end of input completed.
std::optional<std::string> keep_message(std::string&& m) {
    // Drops the one empty line that ends a message in the file: "Hi", CRLF, CRLF becomes "Hi",
    // CRLF. Further empty lines belong to the message and stay.
    if (m.size() >= 4 && m.compare(m.size() - 4, 4, "\r\n\r\n") == 0) m.resize(m.size() - 2);
    for (char c : m)
        if (!is_ascii_space(c)) return std::move(m);
    return std::nullopt;
}

}  // namespace

std::string format_separator_date(std::chrono::sys_seconds utc) {
    using namespace std::chrono;
    // Rounds down, not towards zero, so instants before 1970 keep a time of day that is not
    // negative: -1 second gives "Wed Dec 31 23:59:59 1969".
    auto day = floor<days>(utc);
    year_month_day ymd{day};
    hh_mm_ss<seconds> hms{utc - day};
    weekday wd{day};
    std::string out;
    out.reserve(24);
    // c_encoding counts from Sunday as 0, the order of kWeekdays; months count from 1, hence the
    // "- 1" below.
    out += kWeekdays[wd.c_encoding()];
    out += ' ';
    out += kMonths[static_cast<unsigned>(ymd.month()) - 1];
    out += ' ';
    append_two(out, static_cast<unsigned>(ymd.day()), ' ');
    out += ' ';
    append_two(out, static_cast<unsigned>(hms.hours().count()), '0');
    out += ':';
    append_two(out, static_cast<unsigned>(hms.minutes().count()), '0');
    out += ':';
    append_two(out, static_cast<unsigned>(hms.seconds().count()), '0');
    out += ' ';
    int y = static_cast<int>(ymd.year());
    std::string year = std::to_string(y < 0 ? -y : y);
    // Pads the digits before the sign is added, so year 33 becomes "0033".
    if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
    if (y < 0) out += '-';
    out += year;
    return out;
}

void write_mbox_message(std::string& out, std::string_view message,
                        std::optional<std::chrono::sys_seconds> date) {
    // Separator head (19 bytes), date (24) and two line ends make 45, within the 48; the sixtieth
    // part leaves room for quote marks.
    out.reserve(out.size() + message.size() + message.size() / 60 + 48);
    out += kSeparatorHead;
    if (date) out += format_separator_date(*date);
    else out += kEpochSeparatorDate;
    out += '\n';
    size_t pos = 0;
    while (pos < message.size()) {
        size_t lf = message.find('\n', pos);
        // A last line without LF runs to the end of the message and still gets an LF, so the empty
        // line after the message stays a line of its own.
        size_t end = lf == std::string_view::npos ? message.size() : lf;
        std::string_view line = message.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Lines already quoted get one more ">", so the reader can take away exactly one: ">From "
        // is written as ">>From " and comes back as ">From ".
        if (is_quoted_from(line, 0)) out += '>';
        out += line;
        out += '\n';
        pos = lf == std::string_view::npos ? message.size() : lf + 1;
    }
    out += '\n';
}

bool is_mbox_separator(std::string_view line) {
    if (!starts_with(line, kFrom)) return false;
    std::string_view rest = line.substr(kFrom.size(), kSeparatorScan);
    bool month = false;
    bool time = false;
    size_t pos = 0;
    size_t word_start = 0;
    bool in_word = false;
    // Words split at Unicode white space; bytes that are not UTF-8 decode to
    // U+FFFD, which belongs to a word like any other non-space character.
    while (true) {
        // Remembered before next_scalar moves pos, so that a word ends before the white space that
        // closes it.
        size_t here = pos;
        bool at_end = pos >= rest.size();
        bool space = false;
        if (!at_end) space = unicode::is_white_space(unicode::next_scalar(rest, pos));
        // The end of the text closes a word like a space does, so a time at the very end still
        // counts. In "From a@b Thu Jan  1 00:00:00 1970", "Jan" sets month and "00:00:00" sets
        // time; "From now on" sets neither.
        if (at_end || space) {
            if (in_word) {
                std::string_view w = rest.substr(word_start, here - word_start);
                month = month || is_month_word(w);
                time = time || is_time_word(w);
                if (month && time) return true;
                in_word = false;
            }
            if (at_end) return false;
        } else if (!in_word) {
            in_word = true;
            word_start = here;
        }
    }
}

bool looks_like_mbox(std::string_view file_name, std::string_view bytes) {
    std::string lower(file_name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto ends = [&](std::string_view suffix) {
        return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // The name decides without a look at the content, so an empty ".mbox" file is still read as
    // mbox and gives no messages.
    if (ends(".mbox") || ends(".mbx")) return true;
    std::string_view first = bytes.substr(0, bytes.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    return is_mbox_separator(first);
}

std::optional<std::string> MboxReader::push_line(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool first = lines_ == 0;
    ++lines_;
    // The first line of the input needs only "From ", with no month or time; later such lines
    // without them are message text.
    if (is_mbox_separator(line) || (first && starts_with(line, kFrom))) {
        std::optional<std::string> done = std::move(current_);
        // Moving from an optional leaves it engaged, so emplace is what starts the new message
        // with an empty string.
        current_.emplace();
        if (!done) return std::nullopt;
        return keep_message(std::move(*done));
    }
    // Text before any separator starts a message of its own and is not lost.
    if (!current_) current_.emplace();
    if (line.size() > kFrom.size() && line[0] == '>' && is_quoted_from(line, 1)) line.remove_prefix(1);
    current_->append(line);
    current_->append("\r\n");
    return std::nullopt;
}

std::optional<std::string> MboxReader::finish() {
    std::optional<std::string> done = std::move(current_);
    // Without the reset the moved-from string would still count as a message, and a second finish
    // would not take the early return.
    current_.reset();
    if (!done) return std::nullopt;
    return keep_message(std::move(*done));
}

std::vector<std::string> split_mail_file(std::string_view file_name, std::string_view bytes) {
    std::vector<std::string> out;
    if (looks_like_mbox(file_name, bytes)) {
        MboxReader reader;
        size_t pos = 0;
        while (pos < bytes.size()) {
            size_t lf = bytes.find('\n', pos);
            // Here the LF stays in the line, because push_line strips it.
            size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
            if (auto m = reader.push_line(bytes.substr(pos, end - pos))) out.push_back(std::move(*m));
            pos = end;
        }
        if (auto m = reader.finish()) out.push_back(std::move(*m));
        return out;
    }
    bool blank = true;
    for (char c : bytes)
        if (!is_ascii_space(c)) {
            blank = false;
            break;
        }
    if (blank) return out;
    std::string message;
    // Room for one added CR per 30 bytes, plus the line end that a last line without LF receives.
    message.reserve(bytes.size() + bytes.size() / 30 + 2);
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t lf = bytes.find('\n', pos);
        size_t end = lf == std::string_view::npos ? bytes.size() : lf;
        std::string_view line = bytes.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        message += line;
        message += "\r\n";
        pos = lf == std::string_view::npos ? bytes.size() : lf + 1;
    }
    out.push_back(std::move(message));
    return out;
}

StreamEnd read_mbox_stream(std::istream& in, const std::function<bool(std::string&&)>& on_message) {
    MboxReader reader;
    std::unique_ptr<char[]> chunk(new char[kStreamChunk]);
    std::string carry;  // a line that began in an earlier chunk
    auto push = [&](std::string_view line) {
        if (auto m = reader.push_line(line)) return on_message(std::move(*m));
        return true;
    };
    while (true) {
        in.read(chunk.get(), static_cast<std::streamsize>(kStreamChunk));
        auto got = static_cast<size_t>(in.gcount());
        // Only bad() is an error: the short read at the end of input sets failbit as well. On an
        // error the unfinished message is not handed out.
        if (in.bad()) return StreamEnd::ReadError;
        std::string_view data(chunk.get(), got);
        size_t pos = 0;
        while (pos < data.size()) {
            const void* hit = std::memchr(data.data() + pos, '\n', data.size() - pos);
            if (!hit) {
                // No LF in the rest of the chunk: it is copied, since the next read overwrites the
                // buffer.
                carry.append(data.substr(pos));
                break;
            }
            size_t end = static_cast<size_t>(static_cast<const char*>(hit) - data.data()) + 1;
            bool go;
            if (carry.empty()) {
                go = push(data.substr(pos, end - pos));
            } else {
                carry.append(data.substr(pos, end - pos));
                // push gets a view into carry, so carry may be cleared only after the call.
                go = push(carry);
                carry.clear();
                // A very long line must not pin its buffer for the rest of the file.
                if (carry.capacity() > kStreamChunk) carry.shrink_to_fit();
            }
            if (!go) return StreamEnd::Stopped;
            pos = end;
        }
        // read fills the whole chunk unless the input ends. An input of exactly one chunk takes a
        // second read, which gives 0 bytes and ends the loop.
        if (got < kStreamChunk) break;  // end of input
    }
    // A last line without LF is still in carry and must be pushed before finish, or its message
    // would lack it.
    if (!carry.empty() && !push(carry)) return StreamEnd::Stopped;
    if (auto m = reader.finish())
        if (!on_message(std::move(*m))) return StreamEnd::Stopped;
    return StreamEnd::Finished;
}

}  // namespace pevo_core::mbox
