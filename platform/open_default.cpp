/*
 * Hands an address to GLib's default-application launch, with chosen environment variables removed
 * for the started program. The names gather in one process-wide list without a lock, so they must
 * be registered before other threads open anything. Files take the same path once turned into a
 * URI.
 */
#include "platform/open_default.h"

#include <gio/gio.h>

#include <vector>

namespace ostrel_platform {

namespace {

std::vector<std::string>& kept_variables() {
    static auto* names = new std::vector<std::string>();  // lives as long as the process
    return *names;
}

}  // namespace

void keep_from_opened_programs(std::string name) { kept_variables().push_back(std::move(name)); }

PlatformResult<void> open_default_uri(std::string_view address) {
    std::string uri(address);
    GError* error = nullptr;
    GAppLaunchContext* context = nullptr;
    // With nothing to remove, the context stays null and GLib launches with the environment as it
    // is.
    if (!kept_variables().empty()) {
        context = g_app_launch_context_new();
        for (auto& name : kept_variables()) g_app_launch_context_unsetenv(context, name.c_str());
    }
    bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
    if (context) g_object_unref(context);
    if (launched) return pevo_core::ok();
    std::string why = error ? error->message : "no application opens " + uri;
    if (error) g_error_free(error);
    return PlatformError{std::move(why)};
}

PlatformResult<void> open_default_file(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    // open_default_uri copies the text, so it can be freed right after.
    auto result = open_default_uri(uri);
    g_free(uri);
    return result;
}

}  // namespace ostrel_platform
