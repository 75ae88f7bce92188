// Searching an account's mail on the server: one named folder, or the
// searchable folders one after another, merged newest first.
#include <boost/asio/awaitable.hpp>

#include "app/commands/handlers.h"
#include "app/commands/mailbox.h"
#include "app/commands/mailbox_args.h"
#include "app/state/folder_cache.h"
#include "app/mail/message_json.h"
#include "core/imap/select_ops.h"

namespace ovelta_lib::commands {

using boost::asio::awaitable;
using pevo_core::MessageSummary;
using pevo_core::imap::search::SearchQuery;

namespace {

struct SearchLimits {
    uint32_t per_folder;
    size_t answer;
};
constexpr SearchLimits kPlainSearch{60, 150};
constexpr SearchLimits kStructuredSearch{100, 100};

// One folder at a time, each on a slot taken for it alone, so other commands
// of the account get the connection between two folders.
awaitable<CommandResult<std::vector<MessageSummary>>> search_folders(App& app, state::AppState& state,
                                                                     const store::AccountRecord& account,
                                                                     const std::optional<std::string>& folder,
                                                                     const SearchQuery& query, SearchLimits limits) {
    std::vector<std::string> folders;
    if (folder) {
        folders.push_back(*folder);
    } else {
        auto listed = co_await state::account_folders(app, state, account);
        if (!listed) co_return pevo_core::fail(std::move(listed).error());
        folders = pevo_core::imap::searchable_folders(*listed);
    }

    auto reader = state::keyring_reader(app);
    std::vector<MessageSummary> hits;
    for (const auto& path : folders) {
        state::SessionWork<std::vector<MessageSummary>> work = [&path, &query,
                                                                limits](pevo_core::imap::ImapSession& session) {
            return pevo_core::imap::search_messages(session, path, query, limits.per_folder);
        };
        auto found = co_await state::run_with_session<std::vector<MessageSummary>>(state, account, reader,
                                                                                  std::move(work));
        if (!found) {
            // A folder the server will not open is no reason to lose the others.
            if (found.error().code == "notFound") continue;
            co_return pevo_core::fail(std::move(found).error());
        }
        for (auto& m : *found) hits.push_back(std::move(m));
    }
    mailbox::sort_newest_first(hits);
    if (hits.size() > limits.answer) hits.resize(limits.answer);
    co_return hits;
}

}  // namespace

awaitable<Outcome> search(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto args = call.read();
    auto account_id = args.text("accountId");
    if (!account_id) co_return refuse(std::move(account_id).error());
    auto text = args.text("query");
    if (!text) co_return refuse(std::move(text).error());
    auto folder = args.optional_text("folder");
    if (!folder) co_return refuse(std::move(folder).error());

    auto account = mailbox::known_account(**state, *account_id);
    if (!account) co_return Outcome::error(std::move(account).error());

    SearchQuery query;
    query.text = std::move(*text);
    auto hits = co_await search_folders(*call.app, **state, *account, *folder, query, kPlainSearch);
    if (!hits) co_return Outcome::error(std::move(hits).error());
    co_return Outcome::ok_text(message_json::summary_list_text(*hits));
}

awaitable<Outcome> search_query(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto args = call.read();
    auto account_id = args.text("accountId");
    if (!account_id) co_return refuse(std::move(account_id).error());
    auto raw = args.value("query");
    if (!raw) co_return refuse(std::move(raw).error());
    auto query = search_query_from_json(*raw, call.command);
    if (!query) co_return refuse(std::move(query).error());
    auto folder = args.optional_text("folder");
    if (!folder) co_return refuse(std::move(folder).error());

    auto account = mailbox::known_account(**state, *account_id);
    if (!account) co_return Outcome::error(std::move(account).error());
    // Bad input fails here, before any folder list or connection.
    if (auto checked = pevo_core::imap::search::search_criteria(*query); !checked)
        co_return Outcome::error(command_error_from_core(std::move(checked).error()));

    auto hits = co_await search_folders(*call.app, **state, *account, *folder, *query, kStructuredSearch);
    if (!hits) co_return Outcome::error(std::move(hits).error());
    co_return Outcome::ok_text(message_json::summary_list_text(*hits));
}

}  // namespace ovelta_lib::commands
