#include "platform/open_default.h"

#include <gio/gio.h>

namespace ostrel_platform {

PlatformResult<void> open_default_uri(std::string_view address) {
    std::string uri(address);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return pevo_core::ok();
    std::string why = error ? error->message : "no application opens " + uri;
    if (error) g_error_free(error);
    return PlatformError{std::move(why)};
}

PlatformResult<void> open_default_file(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    auto result = open_default_uri(uri);
    g_free(uri);
    return result;
}

}  // namespace ostrel_platform
