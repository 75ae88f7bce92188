// Opening an address or a file with the application the desktop chose for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace ostrel_platform {

// Fails with the reason when nothing could be opened. The caller has already
// decided that the address may be opened.
PlatformResult<void> open_default_uri(std::string_view address);
PlatformResult<void> open_default_file(const std::filesystem::path& path);

// A variable the client set for itself and the engine's processes (before
// any thread runs): the programs opened here start without it.
void keep_from_opened_programs(std::string name);

}  // namespace ostrel_platform
