#include "app/mail/folder_ops.h"

#include "core/imap/folder_change_ops.h"

namespace ovelta_lib::folder_ops {

namespace {

using boost::asio::awaitable;
using namespace pevo_core;

// The command's answer to what the server made of a change to a folder.
Refusal answer(imap::FolderChange change, std::string_view verb) {
    if (!change) return Refusal{};
    return folder_refusal(change->code, verb, change->folder, change->detail);
}

}  // namespace

CommandError folder_refusal(std::string_view code, std::string_view verb, const std::string& folder,
                            std::string_view detail) {
    struct Row {
        std::string_view code, answer;
    };
    static constexpr Row kRows[] = {
        {"HASCHILDREN", "forbidden"}, {"NOPERM", "forbidden"}, {"CANNOT", "forbidden"},
        {"INUSE", "busy"},            {"LIMIT", "tooLarge"},   {"OVERQUOTA", "tooLarge"},
    };
    if (code == "NONEXISTENT") return command_error_new("notFound", "folder \"" + folder + "\" not found");
    if (code == "ALREADYEXISTS") return command_error_new("badRequest", "folder \"" + folder + "\" already exists");
    std::string text = "cannot " + std::string(verb) + " \"" + folder + "\": " + std::string(detail);
    for (const auto& row : kRows)
        if (row.code == code) return command_error_new(row.answer, std::move(text));
    return command_error_new("protocol", std::move(text));
}

awaitable<Result<Refusal>> create_folder(imap::ImapSession& session, const std::string& path) {
    auto made = co_await imap::create_folder(session, path);
    if (!made) co_return fail(std::move(made).error());
    co_return answer(std::move(*made), "create");
}

awaitable<Result<Refusal>> rename_folder(imap::ImapSession& session, const std::string& from, const std::string& to) {
    auto renamed = co_await imap::rename_folder(session, from, to);
    if (!renamed) co_return fail(std::move(renamed).error());
    co_return answer(std::move(*renamed), "rename");
}

awaitable<Result<Refusal>> delete_folder(imap::ImapSession& session, const std::string& path) {
    auto deleted = co_await imap::delete_folder(session, path);
    if (!deleted) co_return fail(std::move(deleted).error());
    co_return answer(std::move(*deleted), "delete");
}

}  // namespace ovelta_lib::folder_ops
