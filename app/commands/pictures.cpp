// pick_images and read_image_file: pictures for the editor, readable only
// when the user chose them in the picture dialog.
#include <nlohmann/json.hpp>

#include "app/commands/handlers.h"
#include "app/files/picked.h"
#include "app/files/pictures.h"
#include "app/files/saving.h"
#include "app/state/blocking.h"

namespace ovelta_lib::commands {

using boost::asio::awaitable;
using nlohmann::ordered_json;
using pevo_core::fail;

awaitable<Outcome> pick_images(Call call) {
    auto picked = call.managed<state::PickedPictures>("picked");
    if (!picked) co_return refuse(std::move(picked).error());
    Shell& shell = *call.app->shell;
    using Chosen = std::optional<std::vector<std::filesystem::path>>;
    auto ask = [&shell]() -> CommandResult<Chosen> {
        OpenDialog dialog;
        dialog.filters = {FileFilter{"Pictures", pictures::kPictureExtensions}};
        dialog.multiple = true;
        auto chosen = shell.pick_files(std::move(dialog));
        if (!chosen) return fail(saving::command_error_from_shell(chosen.error()));
        return std::move(*chosen);
    };
    auto chosen = co_await run_blocking(call.app->runtime->blocking(), ask);
    if (!chosen) {
        CommandError e = std::move(chosen).error();
        e.code = "app";
        co_return Outcome::error(std::move(e));
    }
    std::vector<files::PickedPath> paths;
    if (*chosen)
        for (const auto& entry : **chosen)
            if (auto local = files::local_path_of(entry)) paths.emplace_back(files::path_text(*local), *local);
    files::remember_picked(**picked, paths, (*picked)->now());
    ordered_json texts = ordered_json::array();
    for (const auto& p : paths) texts.push_back(p.first);
    co_return Outcome::ok(std::move(texts));
}

awaitable<Outcome> read_image_file(Call call) {
    auto picked = call.managed<state::PickedPictures>("picked");
    if (!picked) co_return refuse(std::move(picked).error());
    auto text = call.read().text("path");
    if (!text) co_return refuse(std::move(text).error());
    auto found = files::check_picked(**picked, {*text}, (*picked)->now());
    if (!found)
        co_return Outcome::error(
            command_error_from_texts("notFound", "That picture was not chosen in the picture dialog"));
    // The bytes of the chosen path, not the text the page sent back.
    const std::filesystem::path path = (*found)[0].second;
    auto read = co_await run_blocking(call.app->runtime->blocking(), [&path] { return pictures::read_picture(path); });
    if (!read) {
        CommandError e = std::move(read).error();
        if (e == background_task_failed()) e.code = "app";  // the reading task itself died
        co_return Outcome::error(std::move(e));
    }
    co_return Outcome::ok(ordered_json{{"dataBase64", std::move(read->data_base64)}, {"mimeType", read->mime_type}});
}

}  // namespace ovelta_lib::commands
