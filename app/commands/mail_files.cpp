// pick_mail_files, import_mail and export_folder.
#include <nlohmann/json.hpp>

#include "app/commands/handlers.h"
#include "app/commands/mailbox.h"
#include "app/files/mail_io.h"
#include "app/files/picked.h"
#include "app/files/saving.h"
#include "app/state/blocking.h"

namespace ovelta_lib::commands {

using boost::asio::awaitable;
using nlohmann::ordered_json;
using pevo_core::fail;

awaitable<Outcome> pick_mail_files(Call call) {
    auto picked = call.managed<state::PickedMailFiles>("picked");
    if (!picked) co_return refuse(std::move(picked).error());
    Shell& shell = *call.app->shell;
    using Chosen = std::optional<std::vector<std::filesystem::path>>;
    auto ask = [&shell]() -> CommandResult<Chosen> {
        OpenDialog dialog;
        dialog.filters = {FileFilter{"Mail", {"eml", "mbox", "mbx"}}};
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
    // Also after a cancelled dialog, so that expired entries go.
    files::remember_picked(**picked, paths, (*picked)->now());
    ordered_json texts = ordered_json::array();
    for (const auto& p : paths) texts.push_back(p.first);
    co_return Outcome::ok(std::move(texts));
}

awaitable<Outcome> import_mail(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto picked = call.managed<state::PickedMailFiles>("picked");
    if (!picked) co_return refuse(std::move(picked).error());
    auto job = call.managed<state::JobSlot>("job");
    if (!job) co_return refuse(std::move(job).error());
    Args args = call.read();
    auto id = args.text("accountId");
    if (!id) co_return refuse(std::move(id).error());
    auto folder = args.text("folder");
    if (!folder) co_return refuse(std::move(folder).error());
    auto paths = args.text_list("paths");
    if (!paths) co_return refuse(std::move(paths).error());
    auto account = mailbox::known_account(**state, *id);
    if (!account) co_return Outcome::error(std::move(account).error());
    auto result = co_await files::import_mail_files(*call.app, **picked, **job, *account, *folder, *paths);
    if (!result) co_return Outcome::error(std::move(result).error());
    co_return Outcome::ok(files::import_result_json(*result));
}

awaitable<Outcome> export_folder(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto job = call.managed<state::JobSlot>("job");
    if (!job) co_return refuse(std::move(job).error());
    Args args = call.read();
    auto id = args.text("accountId");
    if (!id) co_return refuse(std::move(id).error());
    auto folder = args.text("folder");
    if (!folder) co_return refuse(std::move(folder).error());
    auto format = args.text("format");
    if (!format) co_return refuse(std::move(format).error());
    if (*format != "mbox")
        co_return Outcome::error(command_error_from_texts("badRequest", "Only the mbox format is available"));
    auto account = mailbox::known_account(**state, *id);
    if (!account) co_return Outcome::error(std::move(account).error());
    co_return answer(co_await files::export_mailbox(*call.app, **state, **job, *account, *folder));
}

}  // namespace ovelta_lib::commands
