#include "platform/data_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace ostrel_platform {

namespace fs = std::filesystem;

namespace {
fs::path home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}
}  // namespace

fs::path application_data_dir(std::string_view bundle_identifier) {
    fs::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) base = xdg;
    else base = home_dir() / ".local" / "share";
    fs::path dir = base / std::string(bundle_identifier);
    std::error_code ec;
    fs::create_directories(base, ec);
    // mkdir's mode applies only when it creates the folder; an existing one is left as the user set it.
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

}  // namespace ostrel_platform
