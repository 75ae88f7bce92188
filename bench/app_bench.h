// What the benchmarks that run commands through the router share: an
// application started on a data folder with no windows (setup hook, run time,
// blocking pool), a blocking call, and the peers' environment.
#pragma once

#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/router.h"
#include "app/shell/setup.h"
#include "core/log.h"
#include "tests/support/no_windows.h"

namespace ostrel_bench {

// Quiet unless something is wrong.
inline void quiet_log() {
    if (auto filter = pevo_core::log::parse_filter("warn")) pevo_core::log::set_filter(*filter);
    pevo_core::log::set_colour(false);
}

// The keyring, the certificate authority and the provider fake of a set of
// test peers, found through the environment as under scripts/with-test-servers
// (the heartbeat then talks to the fake, never to a real service).
inline void use_peers_environment(const std::map<std::string, std::string>& vars) {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "SSL_CERT_FILE", "PEVO_SERVER_URL"})
        if (auto it = vars.find(name); it != vars.end()) setenv(name, it->second.c_str(), 1);
}

// A started application on a data folder; stopped when it goes.
struct BenchApp {
    std::shared_ptr<ovelta_lib::App> app;

    explicit BenchApp(const std::filesystem::path& data) {
        auto setup = ovelta_lib::setup::setup_app(std::make_shared<ostrel_test::NoWindows>(), {data});
        if (setup) app = std::move(setup).value();
    }
    ~BenchApp() {
        if (app) app->runtime->stop();
    }
    BenchApp(const BenchApp&) = delete;
    BenchApp& operator=(const BenchApp&) = delete;

    // One command from the main window, waited for.
    ovelta_lib::Outcome call(std::string_view cmd, nlohmann::json args) const {
        std::promise<ovelta_lib::Outcome> done;
        auto answer = done.get_future();
        ovelta_lib::router::invoke(app, "main", cmd, std::move(args),
                                   [&done](ovelta_lib::Outcome o) { done.set_value(std::move(o)); });
        return answer.get();
    }
};

}  // namespace ostrel_bench
