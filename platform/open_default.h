// Opening an address or a file with the application the desktop chose for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel_platform {

// The reason when nothing could be opened. The caller has already decided
// that the address may be opened.
std::optional<std::string> open_default_uri(std::string_view address);
std::optional<std::string> open_default_file(const std::filesystem::path& path);

// A variable the client set for itself and the engine's processes (before
// any thread runs): the programs opened here start without it.
void keep_from_opened_programs(std::string name);

}  // namespace ostrel_platform
