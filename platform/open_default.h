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

}  // namespace ostrel_platform
