// The account's folder tree: listing (which also refreshes the folder cache),
// creating, renaming and deleting. Each runs one IMAP step on a session slot,
// once more after a lost connection.
#include <boost/asio/awaitable.hpp>

#include <functional>

#include "app/commands/handlers.h"
#include "app/commands/mailbox.h"
#include "app/state/folder_cache.h"
#include "app/mail/folder_ops.h"
#include "app/state/sessions.h"
#include "core/imap/folders_ops.h"

namespace ovelta_lib::commands {

namespace {

using boost::asio::awaitable;
using pevo_core::imap::Folder;
using pevo_core::imap::ImapSession;

nlohmann::ordered_json folder_json(const Folder& f) {
    auto text_or_null = [](const std::optional<std::string>& t) {
        return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["path"] = f.path;
    j["name"] = f.name;
    j["delimiter"] = text_or_null(f.delimiter);
    j["parent"] = text_or_null(f.parent);
    j["role"] = f.role ? nlohmann::ordered_json(std::string(pevo_core::imap::folder_role_name(*f.role)))
                       : nlohmann::ordered_json(nullptr);
    j["selectable"] = f.selectable;
    j["total"] = f.total;
    j["unread"] = f.unread;
    j["keywords"] = f.keywords;
    return j;
}

// The account named by `accountId`, then one step on its session.
template <typename T>
awaitable<CommandResult<T>> on_account(Call& call, state::AppState& state, const std::string& id,
                                       state::SessionWork<T> step) {
    auto account = mailbox::known_account(state, id);
    if (!account) co_return pevo_core::fail(std::move(account).error());
    co_return co_await state::run_with_session<T>(state, *account, state::keyring_reader(*call.app), std::move(step));
}

// A folder change: the server's refusal travels as the step's value, so that
// it answers with its own code and is never taken for a lost connection.
using ChangeStep = std::function<awaitable<pevo_core::Result<folder_ops::Refusal>>(ImapSession&)>;

awaitable<CommandResult<void>> change_on_account(Call& call, state::AppState& state, const std::string& id,
                                                 ChangeStep step) {
    // Named, not written inside the co_await: see run_blocking on g++ 12 and
    // lambdas that hold values across a suspension.
    state::SessionWork<folder_ops::Refusal> work = std::move(step);
    auto done = co_await on_account<folder_ops::Refusal>(call, state, id, std::move(work));
    if (!done) co_return pevo_core::fail(std::move(done).error());
    if (*done) co_return pevo_core::fail(std::move(**done));
    co_return pevo_core::ok();
}

}  // namespace

boost::asio::awaitable<Outcome> list_folders(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto id = call.read().text("accountId");
    if (!id) co_return refuse(std::move(id).error());

    // Always from the server: this is what refreshes the cache.
    auto ticket = std::make_shared<uint64_t>(0);
    state::SessionWork<std::vector<Folder>> list = state::folder_listing(**state, ticket);
    auto listed = co_await on_account<std::vector<Folder>>(call, **state, *id, std::move(list));
    if (!listed) co_return Outcome::error(std::move(listed).error());
    state::remember_folders(**state, *id, *listed, *ticket);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& f : *listed) out.push_back(folder_json(f));
    co_return Outcome::ok(std::move(out));
}

boost::asio::awaitable<Outcome> create_folder(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    Args args = call.read();
    auto id = args.text("accountId");
    if (!id) co_return refuse(std::move(id).error());
    auto path = args.text("path");
    if (!path) co_return refuse(std::move(path).error());

    ChangeStep create = [path = *path](ImapSession& s) { return folder_ops::create_folder(s, path); };
    co_return answer(co_await change_on_account(call, **state, *id, std::move(create)));
}

boost::asio::awaitable<Outcome> rename_folder(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    Args args = call.read();
    auto id = args.text("accountId");
    if (!id) co_return refuse(std::move(id).error());
    auto from = args.text("from");
    if (!from) co_return refuse(std::move(from).error());
    auto to = args.text("to");
    if (!to) co_return refuse(std::move(to).error());

    ChangeStep rename = [from = *from, to = *to](ImapSession& s) { return folder_ops::rename_folder(s, from, to); };
    co_return answer(co_await change_on_account(call, **state, *id, std::move(rename)));
}

boost::asio::awaitable<Outcome> delete_folder(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    Args args = call.read();
    auto id = args.text("accountId");
    if (!id) co_return refuse(std::move(id).error());
    auto path = args.text("path");
    if (!path) co_return refuse(std::move(path).error());

    ChangeStep remove = [path = *path](ImapSession& s) { return folder_ops::delete_folder(s, path); };
    co_return answer(co_await change_on_account(call, **state, *id, std::move(remove)));
}

}  // namespace ovelta_lib::commands
