// Importing mail files into a folder and exporting a folder to an mbox file:
// the one job slot they share, their progress reports and the jobs themselves.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/command_error.h"
#include "app/files/picked.h"
#include "app/state/state.h"
#include "app/store/store.h"
#include "core/imap/client.h"
#include "core/imap/flags.h"

namespace ovelta_lib::files {

class JobJournal;

inline constexpr uint32_t kCountMax = 4294967295u;

// Counts reported to the interface stop at the top instead of wrapping.
inline uint32_t add_saturating(uint32_t a, uint64_t b) {
    uint64_t sum = static_cast<uint64_t>(a) + b;
    return sum > kCountMax ? kCountMax : static_cast<uint32_t>(sum);
}

// Claims the slot, forgetting a cancel request left over from an earlier
// job; "busy" while another import or export holds it (its cancel request
// untouched).
CommandResult<void> take_job_slot(state::JobSlot& slot);
void release_job_slot(state::JobSlot& slot);
inline bool cancel_requested(const state::JobSlot& slot) { return slot.cancel_requested.load(); }

// "mail-job-progress" {"job", "done"} to the main window only; whether it
// arrived is not looked at.
void emit_job_progress(App& app, std::string_view job, uint32_t done);

// Import.

inline constexpr uint64_t kLargestMailFile = 536870912;  // 512 MiB

// A picked file that passed the checks: the text the interface knows it by,
// the recorded path (the bytes that are opened) and the name notes use.
struct MailFile {
    std::string text;
    std::filesystem::path path;
    std::string name;
};

// The checks on the paths, in their order, after the picked check: no paths,
// then per path the extension (.eml, .mbox, .mbx in any case), metadata
// following links, a regular file, at most kLargestMailFile bytes.
CommandResult<std::vector<MailFile>> check_mail_files(const std::vector<PickedPath>& paths);

// The first "APPENDLIMIT=<n>" capability (RFC 7889) with a number, or none.
std::optional<uint64_t> append_limit(const std::vector<std::string>& capabilities);
// "larger than the 10 KB the server accepts": KB below 1 MiB, else MB, rounded up.
std::string too_large_text(uint64_t limit);

// What an import did, for one batch or the whole job. Notes beyond
// kMostNotes are dropped; the counts still hold them. `stopped_by` is set
// only when the job ended early on a failure.
inline constexpr size_t kMostNotes = 20;
struct ImportResult {
    uint32_t imported = 0;
    uint32_t skipped = 0;
    std::vector<std::string> errors;
    std::optional<std::string> stopped_by;
};
// {"imported", "skipped", "errors"} and "stoppedBy" only when there is one.
nlohmann::ordered_json import_result_json(const ImportResult& result);
// Adds a batch's counts and notes to the totals; the first stop reason wins.
void merge_import_result(ImportResult& totals, ImportResult&& batch);

// Raw messages from a file reader to the job: an mbox file's with CRLF line
// ends, a single message whole. Never empty when sent.
inline constexpr size_t kReadBuffer = 262144;
struct MessageBatch {
    std::vector<std::string> messages;
    uint64_t bytes = 0;
    std::string file_name;  // the name notes give the file the messages came from
};

// How reading one file ended: the messages handed on, or the system's text
// of the error that stopped the reading (batches handed on stay handed on).
// `changed`: the file's size or modification time at the end of the reading
// differed from those at its start; its last message, which may have been
// cut, was then not handed on (`held_back`).
struct FileRead {
    uint64_t sent = 0;
    std::optional<std::string> error;
    bool changed = false;
    uint64_t held_back = 0;
};
// Reads a file as mbox (by its name or first line) or as one message, and
// hands on batches of kBatchMessages messages or kBatchBytes. Lines end in
// LF, CR LF, or in CR alone in a file whose start holds no LF; messages get
// CR LF. A message is held once, in the room measured for it in the file.
// `send` blocks while the job is busy and gives false once the job wants no
// more, which ends the reading at once.
FileRead read_mail_file(const MailFile& file, const std::function<bool(MessageBatch&&)>& send);

// Appends one batch with `flags`: messages that are not mail, over the
// server's limit, holding NUL bytes for a server without BINARY (RFC 3516)
// or refused are skipped with a note; after five refusals in
// a row the rest of the batch is skipped untried. A failure that is not a
// refusal before anything of the batch was counted is returned as it is.
boost::asio::awaitable<pevo_core::Result<ImportResult>> import_message_batch(
    pevo_core::imap::ImapSession& session, const std::string& folder, const MessageBatch& batch,
    const std::vector<pevo_core::imap::MessageFlag>& flags, std::optional<uint64_t> limit);

// The whole import after its checks, on the job's own connection: the
// folder's STATUS, then every file through its reader on the blocking pool,
// with progress after every batch (into `journal` too, when given) and the
// cancel request looked at before each file and each batch.
boost::asio::awaitable<CommandResult<ImportResult>> import_into_folder(App& app, state::JobSlot& slot,
                                                                      const store::AccountRecord& account,
                                                                      const std::string& folder,
                                                                      const std::vector<MailFile>& files,
                                                                      JobJournal* journal = nullptr);

// import_mail after the account look-up: the picked check, the path checks,
// the slot, the job, and the registry renewed or forgotten by how it ended.
boost::asio::awaitable<CommandResult<ImportResult>> import_mail_files(App& app, state::PickedMailFiles& picked,
                                                                     state::JobSlot& slot,
                                                                     const store::AccountRecord& account,
                                                                     const std::string& folder,
                                                                     const std::vector<std::string>& paths);

// Export.

// The name the save dialog proposes for a folder's leaf name.
std::string default_export_name(std::string_view leaf);

// Batches of at most 50 messages and 8 MiB by the server's sizes; a larger
// message gets a batch of its own. (UID, size) pairs in UID order.
inline constexpr size_t kBatchMessages = 50;
inline constexpr uint64_t kBatchBytes = 8388608;
std::vector<std::vector<uint32_t>> plan_export_batches(const std::vector<std::pair<uint32_t, uint64_t>>& sizes);

// The temporary file an export writes before it takes the chosen name. It is
// created exclusively next to the target ("X.mbox.part", or "X.mbox.part-1"
// and so on when that name is taken), so that a file of the user's with such
// a name is never emptied or removed; only the file made here is. It takes
// the access mode of a regular file at the target (following a link), the
// usual mode (0666 before the umask) when there is none.
class PartFile {
public:
    // "io" with the system's text when no file can be made.
    static CommandResult<PartFile> create(const std::filesystem::path& target);
    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&&) = delete;
    ~PartFile();  // removes the file unless it was put in place

    const std::filesystem::path& path() const { return path_; }
    // Writes all of the bytes, retrying interrupted writes.
    CommandResult<void> write_all(std::string_view bytes);
    // Marks the file as saved from mail, syncs and closes it, renames it over
    // the target and syncs the folder. On failure the temporary file is
    // removed.
    CommandResult<void> put_in_place(const std::filesystem::path& target);

private:
    PartFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    void discard();
    int fd_ = -1;
    std::filesystem::path path_;
    bool owned_ = true;
};

// A logged-in connection of the job's own, never one of the account's
// session slots; the job logs it out at its end.
boost::asio::awaitable<CommandResult<pevo_core::imap::ImapSession>> open_job_session(
    App& app, const store::AccountRecord& account);

// The folder's display name from the cache, else the text after the last
// "/" or "." of its path.
std::string export_leaf_name(state::AppState& state, const std::string& account_id, const std::string& folder);

// The whole export after its checks: the save dialog, the slot, the
// connection, the batches into a temporary file and the final rename. A
// cancelled dialog and a cancelled export both succeed with nothing written.
// Null, or {"leftOut": [...]} naming the messages still in the folder that
// the server gave no bytes for, which the file therefore lacks.
boost::asio::awaitable<CommandResult<nlohmann::ordered_json>> export_mailbox(App& app, state::AppState& state, state::JobSlot& slot,
                                                           const store::AccountRecord& account,
                                                           const std::string& folder);

}  // namespace ovelta_lib::files
