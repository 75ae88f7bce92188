/*
 * Writes the mark with the Linux extended attribute calls, by path or by open descriptor, and
 * returns errno as a system error code.
 */
#include "platform/quarantine.h"

#include <sys/xattr.h>

#include <cerrno>

namespace ostrel_platform::quarantine {

std::error_code set_attribute(const std::filesystem::path& path, std::string_view value) {
    // c_str() would end at the NUL and mark a different, shorter path.
    if (path.native().find('\0') != std::string::npos) return std::make_error_code(std::errc::invalid_argument);
    // Flags of 0 create the attribute or replace it.
    if (::lsetxattr(path.c_str(), kAttributeName, value.data(), value.size(), 0) != 0)
        return std::error_code(errno, std::system_category());
    return {};
}

std::error_code set_attribute(int fd, std::string_view value) {
    if (::fsetxattr(fd, kAttributeName, value.data(), value.size(), 0) != 0)
        return std::error_code(errno, std::system_category());
    return {};
}

}  // namespace ostrel_platform::quarantine
