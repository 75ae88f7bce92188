// The process entry: logging, the application context and the window shell,
// then the main loop until the user quits.
#pragma once

#include <spdlog/common.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/assets.h"
#include "app/shell/log_settings.h"
#include "core/log.h"

namespace ovelta_lib::start {

// ---- logging ----------------------------------------------------------------

// Installs the settings as the process-wide logging and sends GLib's records
// through the same filter and output. False when logging was installed before.
bool install_logging(const LogSettings& settings);

// The target and level of a GLib record: "glib::" + its log domain.
std::string glib_target(std::string_view domain);
spdlog::level::level_enum glib_level(int glib_log_level);

// ---- the application context -------------------------------------------------

struct WindowSettings {
    std::string label;
    std::string page;  // a page of the embedded interface
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool opened_at_start = false;
};

struct ProductConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    std::string content_security_policy;
};

struct ProductVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
};

struct ProductInfo {
    std::string name;
    ProductVersion version;
    std::string description;
};

inline constexpr int kIconSide = 32;

// The one read-only record the shell is built from. The permission table that
// belongs with it is fixed in app/permissions.
struct ApplicationContext {
    ProductConfiguration configuration;
    std::span<const assets::Asset> assets;
    std::array<unsigned char, kIconSide * kIconSide * 4> window_icon{};
    ProductInfo product;
};

ApplicationContext generated_context();

// Builds the context on a thread with an 8 MiB stack and waits for it.
inline constexpr size_t kContextThreadStack = 8 * 1024 * 1024;
enum class ContextFailure { NoThread, Failed };
struct ContextOutcome {
    std::optional<ApplicationContext> context;
    std::optional<ContextFailure> failure;
};
ContextOutcome create_generated_context();

// ---- start-up ------------------------------------------------------------------

// The whole life of the process; ends it with its exit status. The only
// argument it knows is --automation: a WebDriver started the process and
// drives the main window.
[[noreturn]] void run(int argc = 0, char** argv = nullptr);

}  // namespace ovelta_lib::start
