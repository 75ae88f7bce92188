// Writing files for the user: the save dialog with a proposed name, the
// plain write on the blocking pool, and the mark that says the file came
// from mail. Shared by the attachment commands and the file-saving commands.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/base/command_error.h"
#include "app/state/state.h"

namespace ovelta_lib::saving {

// "0083;" + seconds since 1970 in lower-case hex (0 before 1970) + ";Ostrel Mail;" + the event id.
std::string quarantine_value(std::chrono::system_clock::time_point now, std::string_view event_id);

// Sets the mark with a fresh event id; a failure is only logged.
void mark_quarantined(const std::filesystem::path& path);
// The same on an open file, which is the one marked whatever its path; the
// path only names it in the log.
void mark_quarantined(int fd, const std::filesystem::path& shown);

// Creates or truncates the file (0666 before the umask), writes the bytes
// and marks it, on the blocking pool: "io" with the system's text on
// failure, and "io" "<name> is not a regular file" for a FIFO, a device or
// a folder at the path, which is never waited on.
boost::asio::awaitable<CommandResult<void>> write_file_in_background(App& app, std::filesystem::path path,
                                                                     std::string bytes);

// What became of a save: written and marked, or nothing written because the
// user cancelled or chose a place that is no local file.
enum class Saved { Written, Cancelled };

// The save dialog with `suggested_name` (already cleaned) filled in; then the
// write and the mark. Cancelling writes nothing and succeeds. A dialog that
// cannot be shown gives "app" with the shell's text.
boost::asio::awaitable<CommandResult<Saved>> save_bytes_to_chosen_file(App& app, std::string suggested_name,
                                                                       std::string bytes);

// The answer of a command that saves for the user: null for a written file,
// {"cancelled": true} when nothing was written, so the interface can stay
// silent then.
nlohmann::ordered_json saved_answer(Saved saved);

// The text commands may save: the cleaned name's extension is vcf, csv or
// txt (ASCII case ignored), else "badRequest".
CommandResult<void> check_text_file_name(std::string_view cleaned_name);

// The name proposed for a message's raw source: its first Subject (within
// the first 64 KiB), decoded, as subject_file_name gives it with ".eml".
std::string suggested_message_name(std::string_view raw);

// A file named after a subject: without bidirectional controls, made safe
// and cut to 80 characters, with `extension` (".pdf"); "message" with it
// when nothing usable is left. Already cleaned.
std::string subject_file_name(std::string_view subject, std::string_view extension);

}  // namespace ovelta_lib::saving
