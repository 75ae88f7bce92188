#include "app/commands/pick_files.h"

#include <nlohmann/json.hpp>

#include "app/files/picked.h"
#include "app/state/blocking.h"

namespace ovelta_lib::commands {

boost::asio::awaitable<Outcome> pick_into_registry(App& app, state::PickedRegistry& registry, std::string title,
                                                   FileFilter filter) {
    Shell& shell = *app.shell;
    using Chosen = std::optional<std::vector<std::filesystem::path>>;
    auto ask = [&shell, &title, &filter]() -> CommandResult<Chosen> {
        OpenDialog dialog;
        dialog.title = std::move(title);
        dialog.filters = {std::move(filter)};
        dialog.multiple = true;
        auto chosen = shell.pick_files(std::move(dialog));
        if (!chosen) return pevo_core::fail(std::move(chosen).error());
        return std::move(*chosen);
    };
    auto chosen = co_await run_blocking(app.runtime->blocking(), ask);
    if (!chosen) {
        CommandError e = std::move(chosen).error();
        e.code = "app";
        co_return Outcome::error(std::move(e));
    }
    std::vector<files::PickedPath> paths;
    if (*chosen)
        for (const auto& entry : **chosen)
            if (auto local = files::local_path_of(entry)) paths.emplace_back(files::path_text(*local), *local);
    files::remember_picked(registry, paths, registry.now());
    nlohmann::ordered_json texts = nlohmann::ordered_json::array();
    for (const auto& p : paths) texts.push_back(p.first);
    co_return Outcome::ok(std::move(texts));
}

}  // namespace ovelta_lib::commands
