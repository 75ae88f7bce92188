// Importing picked mail files into a folder: the file reader on the blocking
// pool, the batches it hands to the job through a channel of one, and the
// APPENDs of each batch.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "app/files/job_record.h"
#include "app/files/mail_io.h"
#include "core/decode.h"
#include "core/imap/folders_ops.h"
#include "core/imap/store_ops.h"
#include "core/mbox.h"
#include "core/mime/import.h"

namespace ovelta_lib::files {

using boost::asio::awaitable;
using pevo_core::fail;

nlohmann::ordered_json import_result_json(const ImportResult& result) {
    nlohmann::ordered_json out{{"imported", result.imported},
                               {"skipped", result.skipped},
                               {"errors", result.errors}};
    if (result.stopped_by) out["stoppedBy"] = *result.stopped_by;
    return out;
}

void merge_import_result(ImportResult& totals, ImportResult&& batch) {
    totals.imported = add_saturating(totals.imported, batch.imported);
    totals.skipped = add_saturating(totals.skipped, batch.skipped);
    for (auto& note : batch.errors) {
        if (totals.errors.size() >= kMostNotes) break;
        totals.errors.push_back(std::move(note));
    }
    if (!totals.stopped_by) totals.stopped_by = std::move(batch.stopped_by);
}

namespace {

void add_note(ImportResult& r, std::string note) {
    if (r.errors.size() < kMostNotes) r.errors.push_back(std::move(note));
}

std::string message_label(std::string_view subject) {
    std::string label = pevo_core::decode::first_chars(pevo_core::decode::collapse_whitespace(subject), 60);
    return label.empty() ? std::string("a message without a subject") : "\"" + label + "\"";
}

// A message that grows past this is given room for the rest of it at once,
// measured ahead in the file: a string that doubles holds it twice while it
// moves, and a message of hundreds of megabytes must be held once.
constexpr size_t kMeasureAheadFrom = 1048576;
// Of a line, this much is enough to tell a separator line.
constexpr size_t kSeparatorHead = 600;

// The line ends of a file: LF (with or without a CR before it), or CR alone
// for a file written that way.
enum class LineEnds { Lf, Cr };

// Reads through one fixed buffer; a line longer than it is gathered in
// `carry`, so only such a line costs more.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd), buffer_(new char[kReadBuffer]) {}
    // The next line with its line end (the last one may lack it); none at
    // the end. An error sets `error`. A line ended by a CR alone keeps that
    // CR, which the readers of lines remove as they remove the CR of CR LF.
    std::optional<std::string_view> next(std::optional<std::string>& error) {
        carry_.clear();
        while (true) {
            if (pos_ < end_) {
                if (!decided_) decide();
                if (skip_lf_) {
                    skip_lf_ = false;
                    if (buffer_[pos_] == '\n') {
                        ++pos_;
                        continue;
                    }
                }
                const char* start = buffer_.get() + pos_;
                const char* stop = find_end(start, end_ - pos_);
                if (stop) {
                    size_t len = static_cast<size_t>(stop - start) + 1;
                    pos_ += len;
                    if (*stop == '\r') skip_lf_ = true;  // a CR LF counts as one end
                    if (carry_.empty()) return std::string_view(start, len);
                    carry_.append(start, len);
                    return std::string_view(carry_);
                }
                carry_.append(start, end_ - pos_);
                pos_ = end_;
            }
            ssize_t n;
            do n = ::read(fd_, buffer_.get(), kReadBuffer);
            while (n < 0 && errno == EINTR);
            if (n < 0) {
                error = std::error_code(errno, std::system_category()).message();
                return std::nullopt;
            }
            pos_ = 0;
            end_ = static_cast<size_t>(n);
            offset_ += static_cast<uint64_t>(n);
            if (n == 0) {
                if (carry_.empty()) return std::nullopt;
                return std::string_view(carry_);
            }
        }
    }

    // An upper bound of the bytes the lines from here on take as CR LF
    // lines, up to the next separator line (mbox) or the end of the file:
    // their bytes and one more per line. Read ahead on a buffer of its own,
    // leaving the reading where it is.
    uint64_t measure_ahead(bool up_to_separator) const {
        std::unique_ptr<char[]> scan(new char[kReadBuffer]);
        uint64_t at = offset_ - (end_ - pos_);
        uint64_t bytes = 0, lines = 0;
        std::string head;
        bool line_start = true;
        bool after_cr = skip_lf_;
        while (true) {
            ssize_t n;
            do n = ::pread(fd_, scan.get(), kReadBuffer, static_cast<off_t>(at));
            while (n < 0 && errno == EINTR);
            if (n <= 0) break;
            at += static_cast<uint64_t>(n);
            const char* p = scan.get();
            const char* e = p + n;
            while (p < e) {
                if (after_cr) {
                    after_cr = false;
                    if (*p == '\n') {
                        ++p;
                        ++bytes;
                        continue;
                    }
                }
                if (line_start) head.clear();
                const char* stop = find_end(p, static_cast<size_t>(e - p));
                const char* piece_end = stop ? stop : e;
                if (up_to_separator && head.size() < kSeparatorHead)
                    head.append(p, std::min(static_cast<size_t>(piece_end - p), kSeparatorHead - head.size()));
                if (!stop) {
                    bytes += static_cast<uint64_t>(e - p);
                    line_start = false;
                    break;
                }
                if (up_to_separator) {
                    std::string_view line = head;
                    if (!line.empty() && line.back() == '\r' && head.size() < kSeparatorHead) line.remove_suffix(1);
                    if (pevo_core::mbox::is_mbox_separator(line)) return bytes + lines + 2;
                }
                bytes += static_cast<uint64_t>(stop - p) + 1;
                ++lines;
                after_cr = *stop == '\r';
                p = stop + 1;
                line_start = true;
            }
        }
        return bytes + lines + 2;
    }

private:
    // The first read decides for the whole file: one with CRs but no LF at
    // all is a file of CR line ends; any LF keeps a stray CR inside a line
    // as it is.
    void decide() {
        std::string_view data(buffer_.get() + pos_, end_ - pos_);
        if (data.find('\n') != std::string_view::npos) {
            decided_ = true;
            return;
        }
        size_t cr = data.find('\r');
        if (cr == std::string_view::npos || cr + 1 == data.size()) return;  // look again at the next read
        decided_ = true;
        ends_ = LineEnds::Cr;
    }
    const char* find_end(const char* p, size_t n) const {
        if (ends_ == LineEnds::Lf) return static_cast<const char*>(std::memchr(p, '\n', n));
        for (size_t i = 0; i < n; ++i)
            if (p[i] == '\r' || p[i] == '\n') return p + i;
        return nullptr;
    }

    int fd_;
    std::unique_ptr<char[]> buffer_;
    size_t pos_ = 0, end_ = 0;
    uint64_t offset_ = 0;  // of the file, at end_
    bool decided_ = false;
    bool skip_lf_ = false;
    LineEnds ends_ = LineEnds::Lf;
    std::string carry_;
};

// Size and modification time: what tells that a file changed.
struct FileStamp {
    off_t size = 0;
    timespec mtime{};
    bool operator==(const FileStamp& o) const {
        return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

std::optional<FileStamp> stamp_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileStamp{st.st_size, st.st_mtim};
}

std::string_view without_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool is_blank_text(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
    return true;
}

}  // namespace

FileRead read_mail_file(const MailFile& file, const std::function<bool(MessageBatch&&)>& send) {
    FileRead out;
    // The recorded bytes of the path, never its text: the two can name
    // different files when the name is not UTF-8.
    int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.error = std::error_code(errno, std::system_category()).message();
        return out;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const auto started = stamp_of(fd);
    if (!started) {
        out.error = std::error_code(errno, std::system_category()).message();
        return out;
    }
    // A file written to while it is read may end in a message cut short:
    // the last message is kept only when the file is as it was at the start.
    auto unchanged = [&]() {
        auto now = stamp_of(fd);
        out.changed = !now || !(*now == *started);
        return !out.changed;
    };
    LineReader reader(fd);
    MessageBatch batch;
    batch.file_name = file.name;
    bool open = true;
    auto hand_on = [&]() {
        uint64_t n = batch.messages.size();
        open = send(std::move(batch));
        batch = MessageBatch{};
        batch.file_name = file.name;
        if (open) out.sent += n;
        return open;
    };
    auto take = [&](std::string&& message) {
        batch.bytes += message.size();
        batch.messages.push_back(std::move(message));
        if (batch.messages.size() >= kBatchMessages || batch.bytes >= kBatchBytes) return hand_on();
        return true;
    };

    auto first = reader.next(out.error);
    if (out.error) return out;
    if (!first) {
        (void)unchanged();
        return out;
    }
    std::string_view head = without_line_end(*first);
    // looks_like_mbox reads the name as its bytes; the name text is what
    // the user knows, and only ".mbox" and ".mbx" count, which are ASCII.
    if (pevo_core::mbox::looks_like_mbox(file.name, head)) {
        pevo_core::mbox::MboxReader mbox;
        bool measured = false;
        std::optional<std::string_view> line = first;
        while (line) {
            if (auto m = mbox.push_line(*line))
                if (!take(std::move(*m))) return out;
            const size_t collected = mbox.collected_bytes();
            if (collected < kMeasureAheadFrom) measured = false;
            else if (!measured) {
                mbox.reserve(collected + reader.measure_ahead(true));
                measured = true;
            }
            line = reader.next(out.error);
        }
        if (out.error) return out;
        if (auto m = mbox.finish()) {
            if (!unchanged()) out.held_back = 1;
            else if (!take(std::move(*m))) return out;
        } else {
            (void)unchanged();
        }
        if (!batch.messages.empty()) hand_on();
        return out;
    }
    // One message, the file's lines with CR LF ends; room for all of it is
    // made once, by the file's own measure.
    std::string message;
    message.reserve(first->size() + reader.measure_ahead(false) + 2);
    bool blank = true;
    std::optional<std::string_view> line = first;
    while (line) {
        std::string_view text = without_line_end(*line);
        blank = blank && is_blank_text(*line);
        message += text;
        message += "\r\n";
        line = reader.next(out.error);
    }
    if (out.error) return out;
    if (blank) {
        (void)unchanged();
        return out;
    }
    if (!unchanged()) {
        out.held_back = 1;
        return out;
    }
    take(std::move(message));
    if (!batch.messages.empty()) hand_on();
    return out;
}

awaitable<pevo_core::Result<ImportResult>> import_message_batch(pevo_core::imap::ImapSession& session,
                                                               const std::string& folder, const MessageBatch& batch,
                                                               const std::vector<pevo_core::imap::MessageFlag>& flags,
                                                               std::optional<uint64_t> limit) {
    using namespace std::chrono;
    ImportResult r;
    int refusals = 0;
    const auto now = floor<seconds>(system_clock::now());
    for (size_t i = 0; i < batch.messages.size(); ++i) {
        const std::string& raw = batch.messages[i];
        auto headers = pevo_core::mime::read_import_headers(raw);
        if (!headers.is_mail) {
            r.skipped = add_saturating(r.skipped, 1);
            add_note(r, pevo_core::mime::check_is_mail(raw));
            continue;
        }
        std::string label = message_label(headers.subject);
        if (raw.find('\0') != std::string::npos && !session.conn.has_capability("BINARY")) {
            r.skipped = add_saturating(r.skipped, 1);
            add_note(r, batch.file_name + ": " + label + " holds NUL bytes, which this server cannot store");
            continue;
        }
        // A date the server would store as the arrival time only when it is
        // plausible: not in the future, not at or before 1970.
        std::optional<sys_seconds> date = headers.date;
        if (date && (*date <= sys_seconds{} || *date > now)) date.reset();
        if (limit && raw.size() > *limit) {
            r.skipped = add_saturating(r.skipped, 1);
            add_note(r, label + ": " + too_large_text(*limit));
            continue;
        }
        auto appended = co_await pevo_core::imap::append_message(session, folder, flags, date, raw);
        if (appended) {
            r.imported = add_saturating(r.imported, 1);
            refusals = 0;
            continue;
        }
        const auto& error = appended.error();
        if (error.kind() == pevo_core::ErrorKind::Protocol) {
            r.skipped = add_saturating(r.skipped, 1);
            add_note(r, label + ": " + error.text());
            if (++refusals < 5) continue;
            uint64_t rest = batch.messages.size() - i - 1;
            if (rest > 0) {
                r.skipped = add_saturating(r.skipped, rest);
                if (r.errors.size() > kMostNotes - 1) r.errors.resize(kMostNotes - 1);
                r.errors.push_back("the server kept refusing messages, so the rest was not tried");
            }
            co_return r;
        }
        if (r.imported == 0 && r.skipped == 0) co_return fail(error);
        add_note(r, "Stopped: " + error.display());
        r.stopped_by = error.display();
        co_return r;
    }
    co_return r;
}

namespace {

using BatchChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, MessageBatch)>;

// How a reader task ended: its own result, or the task failed before it.
struct ReaderEnd {
    FileRead read;
    bool task_failed = false;
};
using EndChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, ReaderEnd)>;

// Between the job and one file's reader. Closing the channel would not wake
// a send that already waits (Asio 1.81 completes only waiting receives), so
// the job raises `closed` instead and takes what comes up to the end mark.
struct ReaderLink {
    explicit ReaderLink(const boost::asio::any_io_executor& executor) : batches(executor, 1), end(executor, 1) {}
    BatchChannel batches;
    EndChannel end;
    std::atomic<bool> closed{false};
};

}  // namespace

awaitable<CommandResult<ImportResult>> import_into_folder(App& app, state::JobSlot& slot,
                                                         const store::AccountRecord& account,
                                                         const std::string& folder,
                                                         const std::vector<MailFile>& files, JobJournal* journal) {
    auto session = co_await open_job_session(app, account);
    if (!session) co_return fail(std::move(session).error());
    if (auto checked = co_await pevo_core::imap::check_folder_readable(*session, folder); !checked) {
        co_await pevo_core::imap::logout_and_close(std::move(*session));
        co_return fail(command_error_from_core(std::move(checked).error()));
    }
    const auto limit = append_limit(session->conn.capabilities);
    const std::vector<pevo_core::imap::MessageFlag> seen{pevo_core::imap::MessageFlag::Seen};
    auto executor = co_await boost::asio::this_coro::executor;
    auto& pool = app.runtime->blocking();
    ImportResult totals;
    std::optional<CommandError> failure;
    bool stopped = false;
    for (const auto& file : files) {
        if (cancel_requested(slot)) break;
        bool finished = false;
        auto link = std::make_shared<ReaderLink>(executor);
        boost::asio::post(pool, [link, file]() {
            ReaderEnd outcome;
            // A blocking send: the channel holds one batch, so the reader
            // waits while one is queued and the job appends another.
            auto put = [&link](MessageBatch&& batch) {
                link->batches.async_send({}, std::move(batch), boost::asio::use_future).get();
            };
            auto send = [&link, &put](MessageBatch&& batch) {
                if (link->closed.load()) return false;
                put(std::move(batch));
                return true;
            };
            try {
                outcome.read = read_mail_file(file, send);
            } catch (const std::exception&) {
                outcome.task_failed = true;
            }
            // An empty batch marks the end, after every batch sent; the job
            // takes batches until it comes, so this send always completes.
            try {
                put(MessageBatch{});
            } catch (const std::exception&) {
            }
            link->end.try_send(boost::system::error_code{}, std::move(outcome));
        });
        auto& batches = link->batches;
        while (true) {
            auto [ec, batch] = co_await batches.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (ec || batch.messages.empty()) {
                finished = true;
                break;
            }
            if (cancel_requested(slot)) {
                stopped = true;
                break;
            }
            auto result = co_await import_message_batch(*session, folder, batch, seen, limit);
            batch = MessageBatch{};
            if (!result) {
                stopped = true;
                if (totals.imported == 0 && totals.skipped == 0) {
                    failure = command_error_from_core(std::move(result).error());
                    break;
                }
                std::string text = result.error().display();
                add_note(totals, "Stopped: " + text);
                if (!totals.stopped_by) totals.stopped_by = std::move(text);
                break;
            }
            bool batch_stopped = result->stopped_by.has_value();
            merge_import_result(totals, std::move(*result));
            if (journal) journal->set_stored(totals.imported);
            emit_job_progress(app, "import", add_saturating(totals.imported, totals.skipped));
            if (batch_stopped) {
                stopped = true;
                break;
            }
        }
        // The job wants no more: the reader stops before its next send; what
        // it sent meanwhile is dropped up to its end mark.
        link->closed.store(true);
        while (!finished) {
            auto [ec, batch] = co_await batches.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
            finished = ec || batch.messages.empty();
        }
        auto [ec, outcome] = co_await link->end.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec || outcome.task_failed) {
            failure = command_error_new("app", "background task failed");
            break;
        }
        if (failure) break;
        if (outcome.read.error) {
            totals.skipped = add_saturating(totals.skipped, 1);
            add_note(totals, file.name + ": could not be read (" + *outcome.read.error + ")");
        } else if (outcome.read.changed && !stopped) {
            totals.skipped = add_saturating(totals.skipped, outcome.read.held_back);
            add_note(totals, file.name + (outcome.read.held_back
                                              ? ": the file changed while it was read, so its last message was left out"
                                              : ": the file changed while it was read"));
        } else if (outcome.read.sent == 0 && !stopped) {
            totals.skipped = add_saturating(totals.skipped, 1);
            add_note(totals, file.name + ": no messages found");
        }
        if (stopped) break;
    }
    co_await pevo_core::imap::logout_and_close(std::move(*session));
    if (failure) co_return fail(std::move(*failure));
    co_return totals;
}

awaitable<CommandResult<ImportResult>> import_mail_files(App& app, state::PickedMailFiles& picked,
                                                        state::JobSlot& slot, const store::AccountRecord& account,
                                                        const std::string& folder,
                                                        const std::vector<std::string>& paths) {
    auto chosen = check_picked(picked, paths, picked.now());
    if (!chosen) co_return fail(command_error_new("notFound", "That file was not chosen in the mail file dialog"));
    auto files = check_mail_files(*chosen);
    if (!files) co_return fail(std::move(files).error());
    if (auto taken = take_job_slot(slot); !taken) co_return fail(std::move(taken).error());
    std::optional<JobJournal> journal;
    if (auto state = state::try_app_state(app)) {
        JobRecord record{"import", account.id, folder, {}, "", 0};
        for (const auto& f : *files) record.files.push_back(f.name);
        journal.emplace(state->store->data_dir, std::move(record));
    }
    auto result = co_await import_into_folder(app, slot, account, folder, *files, journal ? &*journal : nullptr);
    journal.reset();
    // A finished import must be picked again; one that failed or stopped
    // early can be repeated for another while.
    if (result && !result->stopped_by) forget_picked(picked, paths, picked.now());
    else remember_picked(picked, *chosen, picked.now());
    release_job_slot(slot);
    co_return result;
}

}  // namespace ovelta_lib::files
