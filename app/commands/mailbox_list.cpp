// The message list: one page of a folder, newest first, paging backwards by
// UID. The senders of the page feed the recent contacts.
#include <boost/asio/awaitable.hpp>

#include "app/commands/handlers.h"
#include "app/commands/mailbox.h"
#include "app/commands/mailbox_args.h"
#include "app/state/folder_cache.h"
#include "app/store/contacts.h"
#include "app/mail/message_json.h"
#include "core/imap/select_ops.h"

namespace ovelta_lib::commands {

using boost::asio::awaitable;
using pevo_core::MessageSummary;

awaitable<Outcome> list_messages(Call call) {
    auto args = call.read();
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto account_id = args.text("accountId");
    if (!account_id) co_return refuse(std::move(account_id).error());
    auto folder = args.text("folder");
    if (!folder) co_return refuse(std::move(folder).error());
    auto before_uid = args.optional_u32("beforeUid");
    if (!before_uid) co_return refuse(std::move(before_uid).error());
    auto limit = args.optional_u32("limit");
    if (!limit) co_return refuse(std::move(limit).error());

    auto account = mailbox::known_account(**state, *account_id);
    if (!account) co_return Outcome::error(std::move(account).error());

    pevo_core::imap::MessagePage page{*folder, *before_uid, page_size(*limit)};
    state::SessionWork<std::vector<MessageSummary>> work = [&page](pevo_core::imap::ImapSession& session) {
        return pevo_core::imap::list_message_page(session, page);
    };
    auto reader = state::keyring_reader(*call.app);
    auto listed = co_await state::run_with_session<std::vector<MessageSummary>>(**state, *account, reader,
                                                                               std::move(work));
    if (!listed) co_return Outcome::error(std::move(listed).error());

    // Memory only: the file is written by the contacts writer, and the answer
    // does not wait for it.
    (void)contacts::record_senders(*(*state)->store, *listed);
    co_return Outcome::ok_text(message_json::summary_list_text(*listed));
}

}  // namespace ovelta_lib::commands
