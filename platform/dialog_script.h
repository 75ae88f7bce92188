// Answers for the open-file dialog in test runs, where nobody can answer the
// real one: a file holds the paths the next open dialog returns.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace ostrel_platform {

// The paths the dialog returns; nothing: cancelled.
using ScriptedOpenAnswer = std::optional<std::vector<std::filesystem::path>>;

// Reads the answer from the file: a JSON list of path texts, or null for a
// cancelled dialog; a failure when the answer cannot be used. The file is
// removed once read, so each answer serves one dialog; a dialog with no
// answer waiting counts as cancelled.
PlatformResult<ScriptedOpenAnswer> take_scripted_open_answer(const std::filesystem::path& file);

}  // namespace ostrel_platform
