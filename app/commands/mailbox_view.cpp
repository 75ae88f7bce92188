// Reading: one whole message for the reading pane, and the conversation it
// belongs to. Opening never marks a message read.
#include <boost/asio/awaitable.hpp>

#include "app/commands/handlers.h"
#include "app/commands/mailbox.h"
#include "app/state/folder_cache.h"
#include "app/store/contacts.h"
#include "app/mail/message_json.h"
#include "core/imap/fetch_ops.h"
#include "core/imap/thread_ops.h"

namespace ovelta_lib::commands {

using boost::asio::awaitable;
using pevo_core::MessageDetail;
using pevo_core::MessageSummary;

namespace {

// The arguments both commands take.
struct MessageRef {
    std::string account_id;
    std::string folder;
    uint32_t uid = 0;
};

ArgResult<MessageRef> read_message_ref(const Args& args) {
    auto account_id = args.text("accountId");
    if (!account_id) return std::move(account_id).error();
    auto folder = args.text("folder");
    if (!folder) return std::move(folder).error();
    auto uid = args.u32("uid");
    if (!uid) return std::move(uid).error();
    return MessageRef{std::move(*account_id), std::move(*folder), *uid};
}

}  // namespace

awaitable<Outcome> get_message(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto ref = read_message_ref(call.read());
    if (!ref) co_return refuse(std::move(ref).error());
    auto account = mailbox::known_account(**state, ref->account_id);
    if (!account) co_return Outcome::error(std::move(account).error());

    state::SessionWork<MessageDetail> work = [&ref](pevo_core::imap::ImapSession& session) {
        return pevo_core::imap::fetch_message_detail(session, ref->folder, ref->uid);
    };
    auto reader = state::keyring_reader(*call.app);
    auto fetched = co_await state::run_with_session<MessageDetail>(**state, *account, reader, std::move(work));
    if (!fetched) co_return Outcome::error(std::move(fetched).error());

    store::Store& store = *(*state)->store;
    const MessageDetail& detail = *fetched;
    mailbox::record_correspondents(store, detail);  // memory only; the file is written in the background
    co_return Outcome::ok(message_json::detail_json(*fetched));
}

awaitable<Outcome> conversation(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto ref = read_message_ref(call.read());
    if (!ref) co_return refuse(std::move(ref).error());
    auto account = mailbox::known_account(**state, ref->account_id);
    if (!account) co_return Outcome::error(std::move(account).error());

    // A lost connection runs the whole gathering again, folder list included.
    state::SessionWork<std::vector<MessageSummary>> work = [&ref](pevo_core::imap::ImapSession& session) {
        return pevo_core::imap::gather_thread(session, ref->folder, ref->uid, pevo_core::imap::kThreadAnswerLimit);
    };
    auto reader = state::keyring_reader(*call.app);
    auto thread =
        co_await state::run_with_session<std::vector<MessageSummary>>(**state, *account, reader, std::move(work));
    if (!thread) co_return Outcome::error(std::move(thread).error());

    (void)contacts::record_senders(*(*state)->store, *thread);
    co_return Outcome::ok_text(message_json::summary_list_text(*thread));
}

}  // namespace ovelta_lib::commands
