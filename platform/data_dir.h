// The per-user application data folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace ostrel_platform {

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share, joined with
// the bundle identifier. The folder is created private to the user (0700):
// unlike a per-user Library folder, a home folder may be readable by others.
std::filesystem::path application_data_dir(std::string_view bundle_identifier);

}  // namespace ostrel_platform
