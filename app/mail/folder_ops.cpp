#include "app/mail/folder_ops.h"

#include "core/ascii.h"
#include "core/imap/command.h"
#include "core/imap/conn.h"
#include "core/imap/folders_ops.h"
#include "core/utf7.h"

namespace ovelta_lib::folder_ops {

namespace {

using boost::asio::awaitable;
using namespace pevo_core;
using namespace pevo_core::imap;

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

// The refusal of a RENAME or DELETE of `folder`.
CoreError refusal(const Completion& c, std::string_view verb, const std::string& folder) {
    auto code = response_code_name(c);
    if (code && *code == "NONEXISTENT") return not_found_error("folder \"" + folder + "\" not found");
    return protocol_error("cannot " + std::string(verb) + " \"" + folder + "\": " + server_detail(c.text));
}

bool has_capability_ci(const ImapConnection& conn, std::string_view name) {
    for (const auto& c : conn.capabilities)
        if (ascii::iequals(c, name)) return true;
    return false;
}

}  // namespace

awaitable<Result<void>> leave_selected_folder(ImapSession& session) {
    // Forgotten before anything is sent, so a failure below cannot leave the
    // session believing in a selection the server no longer has. Which
    // folders accept keywords stays known.
    bool was_selected = session.selected.has_value();
    session.selected.reset();
    if (!was_selected) co_return ok();
    if (has_capability_ci(session.conn, "UNSELECT")) co_return co_await tidy_up(session, command_new("UNSELECT"));
    co_return co_await tidy_up(session, command_from_text("EXAMINE INBOX"));
}

awaitable<Result<void>> rename_folder(ImapSession& session, const std::string& from, const std::string& to) {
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
    if (r->completion.status != Status::Ok) co_return fail(refusal(r->completion, "rename", from));
    auto unsub = co_await tidy_up(session, mailbox_command("UNSUBSCRIBE ", from));
    if (!unsub) co_return fail(std::move(unsub).error());
    co_return co_await tidy_up(session, mailbox_command("SUBSCRIBE ", *target));
}

awaitable<Result<void>> delete_folder(ImapSession& session, const std::string& path) {
    if (session.selected && session.selected->name == path) {
        auto left = co_await leave_selected_folder(session);
        if (!left) co_return fail(std::move(left).error());
    }
    auto r = co_await run_command(session.conn, mailbox_command("DELETE ", path));
    if (!r) co_return fail(std::move(r).error());
    if (r->completion.status != Status::Ok) co_return fail(refusal(r->completion, "delete", path));
    co_return co_await tidy_up(session, mailbox_command("UNSUBSCRIBE ", path));
}

}  // namespace ovelta_lib::folder_ops
