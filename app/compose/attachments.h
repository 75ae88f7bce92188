// The rules of the attachment commands that need no server: the row of a
// picked file, the risk test before opening a received attachment, and the
// private folder where opened attachments are written.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/base/command_error.h"

namespace ovelta_lib::compose {

// The MIME type registered for the extension of a file name (the text after
// its last "." when that is not the first character), or
// "application/octet-stream".
std::string mime_type_for_name(std::string_view file_name);

// One row of pick_attachments: filename, mimeType, size, path.
nlohmann::ordered_json picked_attachment_row(const std::filesystem::path& path, uint64_t size);

// Whether a received attachment must not be opened directly: any extension
// of the cleaned name (not only the last) in the risky list, else its type.
bool is_risky_attachment(std::string_view cleaned_name, std::string_view mime_type);

// Whether the desktop's opener, which picks the application by the name and
// the first bytes of a file, would run it or show it as active content: an
// executable, a script, a desktop entry, HTML, SVG or other XML, or a type of
// the risky list. The name and the declared type alone do not tell.
bool opens_as_risky(std::string_view cleaned_name, std::string_view content);

// The folder under which opened attachments are written: "ovelta-attachments"
// in $XDG_RUNTIME_DIR when set, else "ovelta-attachments-<uid>" in the
// temporary folder. Made 0700 when missing; an existing one must be a real
// folder (not a link) owned by this user, and loses any group or other
// access. `runtime_dir` and `temp_dir` stand for the environment.
CommandResult<std::filesystem::path> private_attachment_folder(std::string_view runtime_dir,
                                                               const std::filesystem::path& temp_dir);
CommandResult<std::filesystem::path> private_attachment_folder();

}  // namespace ovelta_lib::compose
