// pick_attachments, save_attachment and open_attachment.
#include <sys/stat.h>

#include <utility>

#include "app/state/blocking.h"
#include "app/commands/compose_handlers.h"
#include "app/commands/mailbox.h"
#include "app/compose/attachments.h"
#include "app/compose/outgoing.h"
#include "app/store/file_names.h"
#include "app/state/folder_cache.h"
#include "app/mail/message_json.h"
#include "app/files/dialog_texts.h"
#include "app/files/saving.h"
#include "app/store/store.h"
#include "core/imap/fetch_ops.h"

namespace ovelta_lib::commands {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;
using pevo_core::fail;

// The risky-file warning: Arabic first, as the interface's own language.
constexpr std::string_view kRiskyWarning =
    "لأسباب أمنية لا يُفتح هذا النوع من الملفات مباشرة. احفظه، وتأكد من مصدره قبل فتحه.\n\n"
    "For your safety this type of file is not opened directly. Save it and check where it came from before "
    "opening it.";

struct AttachmentRequest {
    std::string account_id;
    std::string folder;
    uint32_t uid = 0;
    pevo_core::Attachment attachment;
};

ArgResult<AttachmentRequest> read_request(const Call& call) {
    auto args = call.read();
    AttachmentRequest r;
    auto id = args.text("accountId");
    if (!id) return fail(std::move(id).error());
    r.account_id = std::move(*id);
    auto folder = args.text("folder");
    if (!folder) return fail(std::move(folder).error());
    r.folder = std::move(*folder);
    auto uid = args.u32("uid");
    if (!uid) return fail(std::move(uid).error());
    r.uid = *uid;
    auto value = args.value("attachment");
    if (!value) return fail(std::move(value).error());
    auto attachment = message_json::attachment_from_json(*value, "attachment", call.command);
    if (!attachment) return fail(std::move(attachment).error());
    r.attachment = std::move(*attachment);
    return r;
}

// The decoded bytes of the part, fetched on one session step.
awaitable<CommandResult<std::string>> fetch_attachment(App& app, state::AppState& state,
                                                       const AttachmentRequest& r) {
    auto account = mailbox::known_account(state, r.account_id);
    if (!account) co_return fail(std::move(account).error());
    co_return co_await state::run_with_session<std::string>(
        state, *account, state::keyring_reader(app),
        [&r](pevo_core::imap::ImapSession& s) -> awaitable<pevo_core::Result<std::string>> {
            auto part = co_await pevo_core::imap::fetch_part(s, r.folder, r.uid, r.attachment.id);
            if (!part) co_return fail(std::move(part).error());
            co_return std::move(part->bytes);
        });
}

CommandResult<std::filesystem::path> make_open_folder() {
    auto base = compose::private_attachment_folder();
    if (!base) return fail(std::move(base).error());
    std::filesystem::path folder = *base / store::new_uuid_v4();
    if (::mkdir(folder.c_str(), 0700) != 0)
        return fail(command_error_from_io(std::error_code(errno, std::system_category())));
    return folder;
}

}  // namespace

awaitable<Outcome> pick_attachments(Call call) {
    Shell& shell = *call.app->shell;
    using Picked = std::optional<std::vector<std::filesystem::path>>;
    std::string title(dialog_texts::of(shell.interface_language()).attach_title);
    auto ask = [&shell, &title]() -> CommandResult<Picked> {
        OpenDialog dialog;
        dialog.title = title;
        dialog.multiple = true;
        auto picked = shell.pick_files(std::move(dialog));
        if (!picked) return fail(std::move(picked).error());
        return std::move(*picked);
    };
    auto picked = co_await run_blocking(call.app->runtime->blocking(), ask);
    if (!picked) {
        CommandError e = std::move(picked).error();
        e.code = "app";
        co_return Outcome::error(std::move(e));
    }
    ordered_json rows = ordered_json::array();
    if (!*picked) co_return Outcome::ok(std::move(rows));

    std::vector<std::filesystem::path> paths;
    for (auto& p : **picked)
        if (!p.empty()) paths.push_back(std::move(p));
    const auto& wanted = paths;
    auto measure = [&wanted]() -> CommandResult<std::vector<uint64_t>> {
        std::vector<uint64_t> sizes;
        for (const auto& p : wanted) {
            std::error_code ec;
            auto n = std::filesystem::file_size(p, ec);
            sizes.push_back(ec ? 0 : static_cast<uint64_t>(n));
        }
        return sizes;
    };
    auto sizes = co_await run_blocking(call.app->runtime->blocking(), measure);
    std::vector<std::string> accepted;
    for (size_t i = 0; i < paths.size(); ++i) {
        auto row = compose::picked_attachment_row(paths[i], sizes ? (*sizes)[i] : 0);
        accepted.push_back(row["path"].get<std::string>());
        rows.push_back(std::move(row));
    }
    compose::remember_picked_attachments(*call.app, accepted);
    co_return Outcome::ok(std::move(rows));
}

awaitable<Outcome> save_attachment(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto request = read_request(call);
    if (!request) co_return refuse(std::move(request).error());
    auto bytes = co_await fetch_attachment(*call.app, **state, *request);
    if (!bytes) co_return Outcome::error(std::move(bytes).error());
    auto saved = co_await saving::save_bytes_to_chosen_file(*call.app, clean_file_name(request->attachment.filename),
                                                            std::move(*bytes));
    // Null also after a cancel: no screen needs to tell the two apart here.
    if (!saved) co_return Outcome::error(std::move(saved).error());
    co_return Outcome::ok(nullptr);
}

awaitable<Outcome> open_attachment(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto request = read_request(call);
    if (!request) co_return refuse(std::move(request).error());
    auto bytes = co_await fetch_attachment(*call.app, **state, *request);
    if (!bytes) co_return Outcome::error(std::move(bytes).error());
    std::string name = clean_file_name(request->attachment.filename);

    if (compose::is_risky_attachment(name, request->attachment.mime_type) || compose::opens_as_risky(name, *bytes)) {
        Shell& shell = *call.app->shell;
        auto warn = [&shell]() -> CommandResult<bool> {
            MessageDialog dialog{"Ostrel Mail", std::string(kRiskyWarning), MessageKind::Warning,
                                 MessageButtons::Ok};
            auto shown = shell.show_message(std::move(dialog));
            return shown ? *shown : false;
        };
        // Whatever became of the warning, the file goes through the save path.
        (void)co_await run_blocking(call.app->runtime->blocking(), warn);
        auto saved = co_await saving::save_bytes_to_chosen_file(*call.app, std::move(name), std::move(*bytes));
        if (!saved) co_return Outcome::error(std::move(saved).error());
        co_return Outcome::ok(nullptr);
    }

    auto folder = co_await run_blocking(call.app->runtime->blocking(), [] { return make_open_folder(); });
    if (!folder) co_return Outcome::error(std::move(folder).error());
    std::filesystem::path file = *folder / name;
    auto written = co_await saving::write_file_in_background(*call.app, file, std::move(*bytes));
    if (!written) co_return Outcome::error(std::move(written).error());
    if (auto opened = call.app->shell->open_file(file); !opened)
        co_return Outcome::error(command_error_from_texts("io", opened.error().message));
    co_return Outcome::ok(nullptr);
}

}  // namespace ovelta_lib::commands
