// Pictures the user picked for the editor: the dialog's filter, what a picked
// file may be read as, and the type told from its bytes alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/command_error.h"

namespace ovelta_lib::pictures {

// The dialog filter and the extension check use this one list.
inline const std::vector<std::string> kPictureExtensions = {"png", "jpg", "jpeg", "gif",
                                                            "webp", "bmp", "svg", "jfif"};
inline constexpr uint64_t kMaxPictureBytes = 8 * 1024 * 1024;

struct PictureData {
    std::string data_base64;
    std::string mime_type;
};

// The type of picture the bytes hold, by their signature; none for anything else.
std::optional<std::string> sniff_image_type(std::string_view bytes);

// Reads a picked file (blocking): a picture extension, a regular file of at
// most kMaxPictureBytes, also while it is read, holding a known type.
CommandResult<PictureData> read_picture(const std::filesystem::path& path);

// Reads at most one byte more than kMaxPictureBytes from `fd` into a buffer
// reserved at `size_hint`; "tooLarge" when the file had grown past the limit.
CommandResult<std::string> read_bounded(int fd, size_t size_hint);

}  // namespace ovelta_lib::pictures
