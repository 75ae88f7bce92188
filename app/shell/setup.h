// The setup hook: runs once on the main thread when the main window exists,
// before any command is routed. It builds the application handle with all
// managed states and starts what runs in the background.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/shell.h"
#include "app/state/state.h"
#include "core/error.h"

namespace ovelta_lib::setup {

struct SetupOptions {
    // The data folder to use instead of the platform's one (the headless
    // driver's --data-dir).
    std::optional<std::filesystem::path> data_dir;
};

// The base address of the provider service when PEVO_SERVER_URL is absent.
inline constexpr std::string_view kDefaultServerUrl = "https://api.ostrel.app";

// The base address from the value of PEVO_SERVER_URL (nothing when it is
// absent): the built-in default for no value or one that is not UTF-8,
// else the value with every trailing "/" removed. `refusal` is set to the
// sentence saying why the address is not trusted, when it is not.
struct ServerUrl {
    std::string url;
    std::optional<std::string> refusal;
};
ServerUrl server_url_from(std::optional<std::string_view> value);

// Builds the application: data folder, store, provider address, AppState
// and the five other managed states, then the per-account tasks and the
// heartbeat. A failure is the command error "app"; start-up reports its
// message.
CommandResult<std::shared_ptr<App>> setup_app(std::shared_ptr<Shell> shell, SetupOptions options = {});

}  // namespace ovelta_lib::setup
