#include "app/files/mail_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <algorithm>
#include <map>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "app/files/dialog_texts.h"
#include "app/files/job_record.h"
#include "app/files/saving.h"
#include "app/state/blocking.h"
#include "app/state/folder_cache.h"
#include "app/state/sessions.h"
#include "app/store/file_names.h"
#include "core/ascii.h"
#include "core/decode.h"
#include "core/imap/conn.h"
#include "core/imap/fetch_map.h"
#include "core/imap/fetch_ops.h"
#include "core/imap/select_ops.h"
#include "core/imap/summary_ops.h"
#include "core/mbox.h"
#include "core/unicode.h"

namespace ovelta_lib::files {

CommandResult<void> take_job_slot(state::JobSlot& slot) {
    if (slot.running.exchange(true)) return command_fail("busy", "Another import or export is still running");
    slot.cancel_requested.store(false);
    return {};
}

void release_job_slot(state::JobSlot& slot) {
    slot.running.store(false);
    slot.cancel_requested.store(false);
}

void emit_job_progress(App& app, std::string_view job, uint32_t done) {
    nlohmann::ordered_json payload{{"job", job}, {"done", done}};
    (void)app.shell->emit_to("main", "mail-job-progress", std::move(payload));
}

}  // namespace ovelta_lib::files

namespace ovelta_lib::files {

namespace {

CommandError io_error(int error) { return command_error_from_io(std::error_code(error, std::system_category())); }

}  // namespace

CommandResult<std::vector<MailFile>> check_mail_files(const std::vector<PickedPath>& paths) {
    if (paths.empty()) return command_fail("badRequest", "No files were chosen");
    std::vector<MailFile> out;
    for (const auto& [text, path] : paths) {
        const std::string raw = path.filename().native();
        std::string name = pevo_core::unicode::to_valid_utf8(raw);
        auto dot = raw.rfind('.');
        bool has_extension = raw != ".." && dot != std::string::npos && dot != 0;
        std::string_view extension = has_extension ? std::string_view(raw).substr(dot + 1) : std::string_view();
        std::string lower = pevo_core::ascii::lower(extension);
        if (!has_extension || !pevo_core::unicode::is_valid_utf8(extension) ||
            (lower != "mbox" && lower != "mbx" && lower != "eml"))
            return command_fail("badRequest", name + " is not an .eml or .mbox file");
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return command_fail("notFound", name + " could not be found");
        if (!S_ISREG(st.st_mode)) return command_fail("badRequest", name + " is not a file");
        if (static_cast<uint64_t>(st.st_size) > kLargestMailFile)
            return command_fail("tooLarge", name + " is larger than 512 MB; split it into smaller files first");
        out.push_back(MailFile{text, path, std::move(name)});
    }
    return out;
}

std::optional<uint64_t> append_limit(const std::vector<std::string>& capabilities) {
    constexpr std::string_view kPrefix = "APPENDLIMIT=";
    for (const auto& cap : capabilities) {
        if (!cap.starts_with(kPrefix)) continue;
        std::string_view digits = std::string_view(cap).substr(kPrefix.size());
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (digits.empty()) continue;
        uint64_t value = 0;
        bool ok = true;
        for (char c : digits) {
            if (c < '0' || c > '9' || value > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) {
                ok = false;
                break;
            }
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (ok) return value;
    }
    return std::nullopt;
}

std::string too_large_text(uint64_t limit) {
    std::string amount;
    if (limit < 1048576) {
        uint64_t kb = limit / 1024 + (limit % 1024 != 0);
        amount = std::to_string(kb == 0 ? 1 : kb) + " KB";
    } else {
        amount = std::to_string(limit / 1048576 + (limit % 1048576 != 0)) + " MB";
    }
    return "larger than the " + amount + " the server accepts";
}

std::string default_export_name(std::string_view leaf) {
    std::string_view trimmed = pevo_core::unicode::trim_white_space(leaf);
    while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
    std::string base = trimmed.empty() ? std::string("mailbox") : clean_file_name(leaf);
    return base + ".mbox";
}

std::vector<std::vector<uint32_t>> plan_export_batches(const std::vector<std::pair<uint32_t, uint64_t>>& sizes) {
    std::vector<std::vector<uint32_t>> batches;
    uint64_t total = 0;
    for (const auto& [uid, size] : sizes) {
        if (batches.empty() ||
            (!batches.back().empty() && (batches.back().size() >= kBatchMessages || total + size > kBatchBytes))) {
            batches.emplace_back();
            total = 0;
        }
        batches.back().push_back(uid);
        total += size;
    }
    return batches;
}

CommandResult<PartFile> PartFile::create(const std::filesystem::path& target) {
    const std::string base = target.native() + ".part";
    // The file replaced keeps its access: mail the user kept to themselves
    // must not become readable by others through a new export. The part file
    // has that mode from its creation on, before any message is in it.
    struct stat old {};
    std::optional<mode_t> kept;
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) kept = old.st_mode & 0777;
    // Enough tries for any folder a person keeps; the names are free or not,
    // trying more would not change that.
    for (int n = 0; n < 1000; ++n) {
        std::string name = n == 0 ? base : base + "-" + std::to_string(n);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kept ? *kept & 0666 : 0666);
        if (fd >= 0) {
            PartFile part(fd, name);
            // The umask may have taken bits the old file had.
            if (kept && ::fchmod(fd, *kept) != 0) return pevo_core::fail(io_error(errno));
            return part;
        }
        if (errno != EEXIST) return pevo_core::fail(io_error(errno));
    }
    return pevo_core::fail(io_error(EEXIST));
}

PartFile::PartFile(PartFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}

PartFile::~PartFile() { discard(); }

void PartFile::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (owned_) {
        ::unlink(path_.c_str());
        owned_ = false;
    }
}

CommandResult<void> PartFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return pevo_core::fail(io_error(errno));
        if (n == 0) return pevo_core::fail(io_error(EIO));
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

CommandResult<void> PartFile::put_in_place(const std::filesystem::path& target) {
    // Marked before the rename, through the file itself: the file that takes
    // the chosen name already carries the mark.
    saving::mark_quarantined(fd_, target);
    int rc;
    do rc = ::fsync(fd_);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int e = errno;
        discard();
        return pevo_core::fail(io_error(e));
    }
    rc = ::close(std::exchange(fd_, -1));
    if (rc != 0 && errno != EINTR) {
        int e = errno;
        discard();
        return pevo_core::fail(io_error(e));
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        int e = errno;
        discard();
        return pevo_core::fail(io_error(e));
    }
    owned_ = false;
    // The rename is durable only once the folder's entry is on disk; a
    // failure here no longer loses the export, so it is not reported.
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace ovelta_lib::files

namespace ovelta_lib::files {

using boost::asio::awaitable;
using pevo_core::imap::ImapSession;

awaitable<CommandResult<ImapSession>> open_job_session(App& app, const store::AccountRecord& account) {
    auto password = co_await state::keyring_reader(app)(account);
    if (!password) co_return pevo_core::fail(std::move(password).error());
    auto session = co_await pevo_core::imap::connect_and_login(state::account_server_settings(account), *password);
    if (!session) co_return pevo_core::fail(command_error_from_core(std::move(session).error()));
    co_return std::move(*session);
}

std::string export_leaf_name(state::AppState& state, const std::string& account_id, const std::string& folder) {
    if (auto cached = state::cached_folders(state, account_id))
        for (const auto& f : *cached)
            if (f.path == folder) return f.name;
    auto cut = folder.find_last_of("/.");
    return cut == std::string::npos ? folder : folder.substr(cut + 1);
}

namespace {

enum class ExportEnd { Completed, Cancelled };

// The whole messages of one batch, the folder selected again first (nothing
// is sent while it still is).
awaitable<pevo_core::Result<pevo_core::imap::FetchMap>> fetch_raw_batch(ImapSession& session, const std::string& folder,
                                                                        const std::vector<uint32_t>& batch) {
    auto again = co_await pevo_core::imap::select_folder(session, folder, false);
    if (!again) co_return pevo_core::fail(std::move(again).error());
    co_return co_await pevo_core::imap::fetch_whole_messages(session, batch);
}

// `unread`: the UIDs of the batches the server gave no message for.
awaitable<CommandResult<ExportEnd>> write_folder(App& app, ImapSession& session, state::JobSlot& slot,
                                                 const std::string& folder, std::optional<PartFile>& part,
                                                 const std::filesystem::path& target, JobJournal& journal,
                                                 std::vector<uint32_t>& unread) {
    using pevo_core::fail;
    auto selected = co_await pevo_core::imap::select_folder(session, folder, true);
    if (!selected) co_return fail(command_error_from_core(std::move(selected).error()));
    auto found = co_await pevo_core::imap::undeleted_uids(session);
    if (!found) co_return fail(command_error_from_core(std::move(found).error()));
    std::vector<uint32_t> uids = std::move(*found);
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());

    pevo_core::imap::SizeList sizes;
    if (!uids.empty()) {
        auto fetched = co_await pevo_core::imap::fetch_sizes(session, uids);
        if (!fetched) co_return fail(command_error_from_core(std::move(fetched).error()));
        sizes = std::move(*fetched);
    }
    auto batches = plan_export_batches(sizes);

    // Created where the blocking calls may run: a local folder answers at once.
    auto created = PartFile::create(target);
    if (!created) co_return fail(std::move(created).error());
    part.emplace(std::move(*created));
    journal.set_part(part->path().string());
    emit_job_progress(app, "export", 0);
    if (batches.empty()) co_return ExportEnd::Completed;
    if (cancel_requested(slot)) co_return ExportEnd::Cancelled;
    auto fetched = co_await fetch_raw_batch(session, folder, batches.front());
    if (!fetched) co_return fail(command_error_from_core(std::move(fetched).error()));
    // One text for every batch: its room is kept from batch to batch rather
    // than given back to the system and taken again each time.
    std::string text;
    uint32_t written = 0;
    PartFile& file = *part;
    auto write = [&file, &text]() { return file.write_all(text); };
    for (size_t i = 0; i < batches.size(); ++i) {
        const auto& batch = batches[i];
        text.clear();
        uint32_t count = 0;
        std::vector<uint32_t> done;
        for (const auto& [uid, message] : *fetched) {
            if (!std::binary_search(batch.begin(), batch.end(), uid)) continue;
            const std::string* body = message.section("");
            if (!body || body->empty()) continue;  // expunged since the sizes were fetched, or unreadable
            done.push_back(uid);
            std::optional<std::chrono::sys_seconds> date;
            if (message.internal_date)
                if (auto d = pevo_core::decode::parse_date_text(*message.internal_date)) date = d->utc;
            pevo_core::mbox::write_mbox_message(text, *body, date);
            ++count;
        }
        fetched->clear();
        for (uint32_t uid : batch)
            if (!std::binary_search(done.begin(), done.end(), uid)) unread.push_back(uid);
        // The next batch is fetched while this one is written: the server's
        // round trip and the disk's write overlap instead of following each
        // other. The file is only ever written by the one write task.
        const bool more = i + 1 < batches.size() && !cancel_requested(slot);
        CommandResult<void> wrote;
        if (more) {
            using namespace boost::asio::experimental::awaitable_operators;
            auto both = co_await (run_blocking(app.runtime->blocking(), write) &&
                                  fetch_raw_batch(session, folder, batches[i + 1]));
            wrote = std::move(std::get<0>(both));
            fetched = std::move(std::get<1>(both));
        } else {
            wrote = co_await run_blocking(app.runtime->blocking(), write);
        }
        if (!wrote) {
            CommandError e = std::move(wrote).error();
            if (e.code != "io" || e.message == "background task failed") e.code = "app";
            co_return fail(std::move(e));
        }
        written = add_saturating(written, count);
        journal.set_stored(written);
        emit_job_progress(app, "export", written);
        if (i + 1 == batches.size()) break;
        if (!more || cancel_requested(slot)) co_return ExportEnd::Cancelled;
        if (!fetched) co_return fail(command_error_from_core(std::move(fetched).error()));
    }
    co_return ExportEnd::Completed;
}

// Of the messages the server gave no bytes for, those still in the folder
// (the others were expunged meanwhile): each named by its subject and UID,
// so that a message left out of the file is never left out silently.
awaitable<std::vector<std::string>> left_out_notes(ImapSession& session, const std::string& folder,
                                                   std::vector<uint32_t> unread) {
    auto found = co_await pevo_core::imap::undeleted_among(session, unread);
    std::vector<uint32_t> still = found ? std::move(*found) : std::move(unread);
    std::sort(still.begin(), still.end());
    still.erase(std::unique(still.begin(), still.end()), still.end());
    std::vector<std::string> notes;
    if (still.empty()) co_return notes;
    std::map<uint32_t, std::string> subjects;
    if (auto rows = co_await pevo_core::imap::fetch_summaries(session, folder, still))
        for (const auto& r : *rows) subjects[r.uid] = r.subject;
    for (uint32_t uid : still) {
        auto it = subjects.find(uid);
        std::string name = it == subjects.end() || it->second.empty() ? "" : "\u201c" + it->second + "\u201d ";
        notes.push_back(name + "(message " + std::to_string(uid) + ")");
    }
    co_return notes;
}

}  // namespace

awaitable<CommandResult<nlohmann::ordered_json>> export_mailbox(App& app, state::AppState& state, state::JobSlot& slot,
                                              const store::AccountRecord& account, const std::string& folder) {
    using pevo_core::fail;
    std::string suggested = default_export_name(export_leaf_name(state, account.id, folder));
    Shell& shell = *app.shell;
    using Chosen = std::optional<std::filesystem::path>;
    std::string title(dialog_texts::of(shell.interface_language()).export_title);
    auto ask = [&shell, &suggested, &title]() -> CommandResult<Chosen> {
        SaveDialog dialog;
        dialog.title = title;
        dialog.file_name = suggested;
        dialog.filters = {FileFilter{"mbox", {"mbox"}}};
        auto chosen = shell.pick_save_path(std::move(dialog));
        if (!chosen) return fail(std::move(chosen).error());
        return std::move(*chosen);
    };
    auto chosen = co_await run_blocking(app.runtime->blocking(), ask);
    if (!chosen) {
        CommandError e = std::move(chosen).error();
        e.code = "app";
        co_return fail(std::move(e));
    }
    if (!*chosen) co_return nlohmann::ordered_json(nullptr);
    auto target = local_path_of(**chosen);
    if (!target) co_return nlohmann::ordered_json(nullptr);

    if (auto taken = take_job_slot(slot); !taken) co_return fail(std::move(taken).error());
    // Declared before the part file, so that the record goes after the file does.
    std::optional<JobJournal> journal;
    journal.emplace(state.store->data_dir, JobRecord{"export", account.id, folder, {target->string()}, "", 0});
    auto session = co_await open_job_session(app, account);
    if (!session) {
        journal.reset();
        release_job_slot(slot);
        co_return fail(std::move(session).error());
    }
    std::optional<PartFile> part;
    std::vector<uint32_t> unread;
    auto end = co_await write_folder(app, *session, slot, folder, part, *target, *journal, unread);
    std::vector<std::string> left_out;
    if (end && *end == ExportEnd::Completed && !unread.empty())
        left_out = co_await left_out_notes(*session, folder, std::move(unread));
    co_await pevo_core::imap::logout_and_close(std::move(*session));
    CommandResult<nlohmann::ordered_json> outcome = nlohmann::ordered_json(nullptr);
    if (!end) {
        outcome = fail(std::move(end).error());
    } else if (*end == ExportEnd::Completed && part) {
        if (auto placed = part->put_in_place(*target); !placed) outcome = fail(std::move(placed).error());
        else if (!left_out.empty()) outcome = nlohmann::ordered_json{{"leftOut", left_out}};
    }
    // Any other way out: the part file goes with `part`.
    part.reset();
    journal.reset();
    release_job_slot(slot);
    co_return outcome;
}

}  // namespace ovelta_lib::files
