// The mark on files the program saves or opens for the user, saying that they
// came from mail: one extended attribute in the user namespace, so that the
// desktop and the user's own tools can tell such files from the rest.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace ostrel_platform::quarantine {

inline constexpr const char* kAttributeName = "user.ostrel.quarantine";

// Sets the attribute on the path itself (a symbolic link is not followed),
// replacing an earlier value. A path holding a NUL byte is refused as an
// invalid argument before any system call.
std::error_code set_attribute(const std::filesystem::path& path, std::string_view value);

// Sets the attribute on the open file itself: the file that was written,
// whatever path led to it (a symbolic link, a name replaced since).
std::error_code set_attribute(int fd, std::string_view value);

}  // namespace ostrel_platform::quarantine
