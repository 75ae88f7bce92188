// scripts/drive with a dialog script, fed one line at a time: each line is
// written only once the answer of the one before it is out, for the cases
// where one command must have finished before the next starts (a file is
// picked before the message naming it is saved).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/accounts/drive_session.h"

namespace ostrel_test {

// Every line the driver wrote (answers and the shell's lines), in order, up
// to the answer of the last input line.
inline std::vector<nlohmann::ordered_json> run_drive_in_steps(const std::filesystem::path& data_dir,
                                                              const std::vector<std::string>& input,
                                                              const std::filesystem::path& dialogs,
                                                              std::chrono::seconds limit = std::chrono::seconds(120)) {
    DriveSession drive(data_dir, dialogs);
    if (!drive.started()) return {};
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (const auto& line : input) {
        auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !drive.send(line, left)) break;
    }
    return drive.transcript();
}

}  // namespace ostrel_test
