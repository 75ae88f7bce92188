// Answers for the open-file dialog in test runs, where nobody can answer the
// real one: a file holds the paths the next open dialog returns.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel_platform {

struct ScriptedOpenAnswer {
    std::optional<std::vector<std::filesystem::path>> paths;  // nothing: cancelled
    std::string error;                                         // not empty: the answer could not be used
};

// Reads the answer from the file: a JSON list of path texts, or null for a
// cancelled dialog. The file is removed once read, so each answer serves one
// dialog; a dialog with no answer waiting counts as cancelled.
ScriptedOpenAnswer take_scripted_open_answer(const std::filesystem::path& file);

}  // namespace ostrel_platform
