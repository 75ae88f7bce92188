// Names the program proposes for files it saves or writes for the user to
// open: one safe path component, bounded in length, with its extension kept.
#pragma once

#include <string>
#include <string_view>

namespace ovelta_lib {

inline constexpr size_t kMaxFileNameChars = 180;

std::string clean_file_name(std::string_view text);

}  // namespace ovelta_lib
