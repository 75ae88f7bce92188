#include "core/imap/folder_change_ops.h"

#include "core/ascii.h"
#include "core/imap/command.h"
#include "core/imap/conn.h"
#include "core/imap/folders.h"
#include "core/imap/folders_ops.h"
#include "core/utf7.h"

namespace pevo_core::imap {

namespace {

using boost::asio::awaitable;

ImapCommand mailbox_command(std::string_view leading, std::string_view name) {
    auto cmd = command_new(leading);
    utf7::encode_mailbox_name(cmd, name);
    return cmd;
}

// A tidy-up command whose answer is not judged: only a failed connection counts.
awaitable<Result<void>> tidy_up(ImapSession& session, const ImapCommand& cmd) {
    auto r = co_await run_command(session.conn, cmd);
    if (!r) co_return fail(std::move(r).error());
    co_return ok();
}

// Whether the server lists `path` (a LIST of that one name).
awaitable<Result<std::optional<ListEntry>>> folder_listed(ImapSession& session, const std::string& path) {
    auto list = mailbox_command("LIST \"\" ", path);
    auto r = co_await run_command(session.conn, list);
    if (!r) co_return fail(std::move(r).error());
    if (r->completion.status != Status::Ok) co_return std::optional<ListEntry>{};
    for (auto& e : folders::parse_list_fallback(r->responses))
        if (e.name == path || (ascii::iequals(path, "INBOX") && ascii::iequals(e.name, "INBOX")))
            co_return std::optional<ListEntry>(std::move(e));
    co_return std::optional<ListEntry>{};
}

// Whether the server lists the folder as one of its special-use folders
// (Sent, Drafts, Trash and the like); some write the attribute in lower case.
bool special_use(const ListEntry& e) {
    static constexpr std::string_view kUses[] = {"\\All",  "\\Archive", "\\Drafts", "\\Flagged",
                                                 "\\Junk", "\\Sent",    "\\Trash"};
    for (const auto& a : e.attributes)
        for (auto use : kUses)
            if (ascii::iequals(a, use)) return true;
    return false;
}

enum class Change : std::uint8_t { Create, Rename, Delete };

// The refusal of a change of `folder`. Without a response code, the LIST of
// `missing` tells whether it is there, and that of `present` whether the
// name is taken.
awaitable<Result<FolderChange>> refusal(ImapSession& session, const Completion& c, Change change,
                                        const std::string& folder, const std::string* missing,
                                        const std::string* present) {
    std::string code = response_code_name(c).value_or("");
    std::string detail = server_detail(c.text);
    if (code.empty() && missing) {
        auto listed = co_await folder_listed(session, *missing);
        if (!listed) co_return fail(std::move(listed).error());
        if (!*listed) co_return FolderRefused{"NONEXISTENT", *missing, std::move(detail)};
        if (change == Change::Delete && special_use(**listed))
            co_return FolderRefused{"CANNOT", folder, std::move(detail)};
    }
    if (code.empty() && present) {
        auto listed = co_await folder_listed(session, *present);
        if (!listed) co_return fail(std::move(listed).error());
        if (*listed) co_return FolderRefused{"ALREADYEXISTS", *present, std::move(detail)};
    }
    co_return FolderRefused{std::move(code), folder, std::move(detail)};
}

}  // namespace

awaitable<Result<void>> leave_selected_folder(ImapSession& session) {
    // Forgotten before anything is sent, so a failure below cannot leave the
    // session believing in a selection the server no longer has. Which
    // folders accept keywords stays known.
    bool was_selected = session.selected.has_value();
    session.selected.reset();
    if (!was_selected) co_return ok();
    if (session.conn.has_capability("UNSELECT")) co_return co_await tidy_up(session, command_new("UNSELECT"));
    co_return co_await tidy_up(session, command_from_text("EXAMINE INBOX"));
}

awaitable<Result<FolderChange>> create_folder(ImapSession& session, const std::string& name) {
    auto made = co_await try_create_and_subscribe(session, name);
    if (!made) co_return fail(std::move(made).error());
    if (!made->refused) co_return FolderChange{};
    co_return co_await refusal(session, *made->refused, Change::Create, made->path, nullptr, &made->path);
}

awaitable<Result<FolderChange>> rename_folder(ImapSession& session, const std::string& from, const std::string& to) {
    auto target = co_await folder_path_for(session, to);
    if (!target) co_return fail(std::move(target).error());
    // The folder itself, one below it, or one whose name merely begins the same.
    if (session.selected && session.selected->name.starts_with(from)) {
        auto left = co_await leave_selected_folder(session);
        if (!left) co_return fail(std::move(left).error());
    }
    auto rename = mailbox_command("RENAME ", from);
    push_raw_text(rename, " ");
    utf7::encode_mailbox_name(rename, *target);
    auto r = co_await run_command(session.conn, rename);
    if (!r) co_return fail(std::move(r).error());
    if (r->completion.status != Status::Ok)
        co_return co_await refusal(session, r->completion, Change::Rename, from, &from, &*target);
    auto unsub = co_await tidy_up(session, mailbox_command("UNSUBSCRIBE ", from));
    if (!unsub) co_return fail(std::move(unsub).error());
    auto sub = co_await tidy_up(session, mailbox_command("SUBSCRIBE ", *target));
    if (!sub) co_return fail(std::move(sub).error());
    co_return FolderChange{};
}

awaitable<Result<FolderChange>> delete_folder(ImapSession& session, const std::string& path) {
    if (session.selected && session.selected->name == path) {
        auto left = co_await leave_selected_folder(session);
        if (!left) co_return fail(std::move(left).error());
    }
    auto r = co_await run_command(session.conn, mailbox_command("DELETE ", path));
    if (!r) co_return fail(std::move(r).error());
    if (r->completion.status != Status::Ok)
        co_return co_await refusal(session, r->completion, Change::Delete, path, &path, nullptr);
    auto unsub = co_await tidy_up(session, mailbox_command("UNSUBSCRIBE ", path));
    if (!unsub) co_return fail(std::move(unsub).error());
    co_return FolderChange{};
}

}  // namespace pevo_core::imap
