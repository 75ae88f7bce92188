// save_draft, send_message, send_read_receipt and smtp_limits.
#include <algorithm>
#include <chrono>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/state/blocking.h"
#include "app/commands/compose_handlers.h"
#include "app/commands/mailbox.h"
#include "app/compose/outgoing.h"
#include "app/store/contacts.h"
#include "app/state/folder_cache.h"
#include "app/state/sessions.h"
#include "core/address.h"
#include "core/compose.h"
#include "core/decode.h"
#include "core/imap/fetch_ops.h"
#include "core/imap/select_ops.h"
#include "core/imap/store_ops.h"
#include "core/ascii.h"
#include "core/log.h"
#include "core/net.h"
#include "core/smtp.h"
#include "core/unicode.h"

namespace ovelta_lib::commands {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;
using pevo_core::fail;
using pevo_core::imap::FolderRole;
using pevo_core::imap::ImapSession;
using pevo_core::imap::MessageFlag;

// How long the size probe may take, connection and login included.
constexpr std::chrono::seconds kProbeLimit{60};
// How many of the newest drafts are searched for a new draft's Message-ID
// when the server does not report its UID.
constexpr uint32_t kDraftLookup = 10;

std::string error_line(const CommandError& e) { return e.code + ": " + e.message; }

// An APPEND that ran out of time may still be carried out by the server,
// which then stores the message while the retry stores it again: the retry
// first looks for the message's Message-ID and keeps what is already there.
awaitable<CommandResult<std::optional<uint32_t>>> append_step(App& app, state::AppState& state,
                                                              const store::AccountRecord& account,
                                                              const std::string& folder,
                                                              const std::vector<MessageFlag>& flags,
                                                              const std::string& raw,
                                                              const std::optional<std::string>& message_id) {
    bool tried = false;
    co_return co_await state::run_with_session<std::optional<uint32_t>>(
        state, account, state::keyring_reader(app),
        [&](ImapSession& s) -> awaitable<pevo_core::Result<std::optional<uint32_t>>> {
            if (tried && message_id) {
                auto found = co_await pevo_core::imap::find_by_message_id(s, folder, *message_id);
                if (!found) co_return fail(std::move(found).error());
                if (!found->empty()) co_return std::optional<uint32_t>(*std::max_element(found->begin(), found->end()));
            }
            tried = true;
            co_return co_await pevo_core::imap::append_to_folder(s, folder, flags, raw);
        });
}

// The bare Message-ID of a raw message, from its header block.
std::optional<std::string> message_id_of(std::string_view raw) {
    size_t end = raw.find("\r\n\r\n");
    for (const auto& [name, value] : pevo_core::decode::parse_header_lines(raw.substr(0, end)))
        if (pevo_core::ascii::iequals(name, "Message-ID")) return pevo_core::decode::bare_message_id(value);
    return std::nullopt;
}

// Removes a replaced draft in its own folder, not to Trash; best effort.
awaitable<void> delete_draft(App& app, state::AppState& state, const store::AccountRecord& account,
                             const compose::DraftRef& ref) {
    (void)co_await state::run_with_session<bool>(
        state, account, state::keyring_reader(app),
        [&ref](ImapSession& s) -> awaitable<pevo_core::Result<bool>> {
            const std::vector<uint32_t> uids{ref.uid};
            const std::optional<std::string> no_trash;
            auto r = co_await pevo_core::imap::delete_uids(s, ref.folder, uids, no_trash);
            if (!r) co_return fail(std::move(r).error());
            co_return true;
        });
}

std::vector<pevo_core::Address> recipients_of(const pevo_core::compose::Outgoing& message) {
    std::vector<pevo_core::Address> recipients = message.to;
    recipients.insert(recipients.end(), message.cc.begin(), message.cc.end());
    recipients.insert(recipients.end(), message.bcc.begin(), message.bcc.end());
    return recipients;
}

}  // namespace

awaitable<Outcome> smtp_limits(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto id = call.read().text("accountId");
    if (!id) co_return refuse(std::move(id).error());
    auto& st = **state;
    auto answer_limit = [](std::optional<uint64_t> limit) {
        ordered_json out = ordered_json::object();
        out["maxSize"] = limit ? ordered_json(*limit) : ordered_json(nullptr);
        return Outcome::ok(std::move(out));
    };
    auto cached = st.smtp_limits.with([&](auto& map) -> std::optional<std::optional<uint64_t>> {
        auto it = map.find(*id);
        if (it == map.end()) return std::nullopt;
        return it->second;
    });
    if (cached) co_return answer_limit(*cached);

    auto account = mailbox::known_account(st, *id);
    if (!account) co_return Outcome::error(std::move(account).error());
    auto password = co_await state::keyring_reader(*call.app)(*account);
    if (!password) co_return Outcome::error(std::move(password).error());
    auto settings = state::account_server_settings(*account);
    if (auto policy = pevo_core::net::check_plaintext_host(settings.smtp); !policy)
        co_return Outcome::error(command_error_from_core(std::move(policy).error()));

    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kProbeLimit);
    auto raced = co_await (pevo_core::smtp::probe_smtp_limits(settings.smtp, settings.login, *password) ||
                           timer.async_wait(boost::asio::use_awaitable));
    if (raced.index() == 1)
        co_return Outcome::error(command_error_new(
            "network", settings.smtp.host + ":" + std::to_string(settings.smtp.port) + " did not answer in time"));
    auto probed = std::move(std::get<0>(raced));
    if (!probed) co_return Outcome::error(command_error_from_core(std::move(probed).error()));
    st.smtp_limits.with([&](auto& map) { map[*id] = *probed; });
    co_return answer_limit(*probed);
}

awaitable<Outcome> save_draft(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto args = call.read();
    auto id = args.text("accountId");
    if (!id) co_return refuse(std::move(id).error());
    auto message = compose::outgoing_arg(args, call.command);
    if (!message) co_return refuse(std::move(message).error());
    auto previous = compose::draft_ref_arg(args, call.command, "previous");
    if (!previous) co_return refuse(std::move(previous).error());
    App& app = *call.app;
    auto& st = **state;

    auto account = mailbox::known_account(st, *id);
    if (!account) co_return Outcome::error(std::move(account).error());
    auto outgoing = co_await compose::load_outgoing(app, st, *account, *message);
    if (!outgoing) co_return Outcome::error(std::move(outgoing).error());
    auto draft = pevo_core::compose::compose_draft(compose::account_sender(*account), *outgoing);
    if (!draft) co_return Outcome::error(command_error_from_core(std::move(draft).error()));
    auto folders = co_await state::account_folders(app, st, *account);
    if (!folders) co_return Outcome::error(std::move(folders).error());
    const auto* drafts = mailbox::first_with_role(*folders, FolderRole::Drafts);
    if (!drafts) co_return Outcome::error(command_error_from_texts("notFound", "No Drafts folder"));
    const std::string drafts_path = drafts->path;

    const std::vector<MessageFlag> draft_flags{MessageFlag::Seen, MessageFlag::Draft};
    auto uid = co_await append_step(app, st, *account, drafts_path, draft_flags, draft->raw, draft->message_id);
    if (!uid) co_return Outcome::error(std::move(uid).error());
    std::optional<uint32_t> new_uid = *uid;
    if (!new_uid) {
        const std::string& message_id = draft->message_id;
        auto found = co_await state::run_with_session<std::optional<uint32_t>>(
            st, *account, state::keyring_reader(app),
            [&](ImapSession& s) -> awaitable<pevo_core::Result<std::optional<uint32_t>>> {
                pevo_core::imap::MessagePage page;
                page.folder = drafts_path;
                page.limit = kDraftLookup;
                auto list = co_await pevo_core::imap::list_message_page(s, page);
                if (!list) co_return fail(std::move(list).error());
                for (const auto& m : *list)
                    if (m.message_id && *m.message_id == message_id) co_return std::optional<uint32_t>(m.uid);
                co_return std::optional<uint32_t>();
            });
        if (!found) co_return Outcome::error(std::move(found).error());
        new_uid = *found;
    }
    if (*previous) co_await delete_draft(app, st, *account, **previous);
    if (!new_uid) co_return Outcome::ok(nullptr);
    co_return Outcome::ok(compose::draft_ref_json(compose::DraftRef{drafts_path, *new_uid}));
}

awaitable<Outcome> send_message(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto args = call.read();
    auto id = args.text("accountId");
    if (!id) co_return refuse(std::move(id).error());
    auto message = compose::outgoing_arg(args, call.command);
    if (!message) co_return refuse(std::move(message).error());
    auto draft = compose::draft_ref_arg(args, call.command, "draft");
    if (!draft) co_return refuse(std::move(draft).error());
    App& app = *call.app;
    auto& st = **state;
    auto log = pevo_core::log::get("ovelta_lib::commands");

    auto account = mailbox::known_account(st, *id);
    if (!account) co_return Outcome::error(std::move(account).error());
    auto password = co_await state::keyring_reader(app)(*account);
    if (!password) co_return Outcome::error(std::move(password).error());
    auto outgoing = co_await compose::load_outgoing(app, st, *account, *message);
    if (!outgoing) co_return Outcome::error(std::move(outgoing).error());
    auto sent = co_await pevo_core::smtp::smtp_send(state::account_server_settings(*account), *password,
                                                    compose::account_sender(*account), *outgoing);
    if (!sent) co_return Outcome::error(command_error_from_core(std::move(sent).error()));
    // From here on the message is with the server: nothing below may make
    // the command fail, or the user would send it a second time.
    const pevo_core::compose::Outgoing& out = *outgoing;
    store::Store& store = *st.store;
    (void)co_await run_blocking(app.runtime->blocking(), [&store, &out]() -> CommandResult<void> {
        contacts::record_recipients(store, recipients_of(out));
        return pevo_core::ok();
    });

    auto folders = co_await state::account_folders(app, st, *account);
    if (!folders) {
        log->warn("could not save to Sent: {}", error_line(folders.error()));
    } else if (const auto* sent_folder = mailbox::first_with_role(*folders, FolderRole::Sent)) {
        const std::string path = sent_folder->path;
        const std::vector<MessageFlag> sent_flags{MessageFlag::Seen};
        auto copy = co_await append_step(app, st, *account, path, sent_flags, *sent, message_id_of(*sent));
        if (!copy) log->warn("could not save to Sent: {}", error_line(copy.error()));
    }
    // Without the folder list nothing says the message is anywhere in the
    // account: the draft stays as the user's only copy.
    if (*draft && folders) co_await delete_draft(app, st, *account, **draft);
    co_return Outcome::ok(nullptr);
}

awaitable<Outcome> send_read_receipt(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto args = call.read();
    auto id = args.text("accountId");
    if (!id) co_return refuse(std::move(id).error());
    auto folder = args.text("folder");
    if (!folder) co_return refuse(std::move(folder).error());
    auto uid = args.u32("uid");
    if (!uid) co_return refuse(std::move(uid).error());
    auto confirmed = args.optional_text("confirmedAddress");
    if (!confirmed) co_return refuse(std::move(confirmed).error());
    App& app = *call.app;
    auto& st = **state;

    auto account = mailbox::known_account(st, *id);
    if (!account) co_return Outcome::error(std::move(account).error());
    const std::string& f = *folder;
    const uint32_t u = *uid;
    auto detail = co_await state::run_with_session<pevo_core::MessageDetail>(
        st, *account, state::keyring_reader(app),
        [&f, u](ImapSession& s) -> awaitable<pevo_core::Result<pevo_core::MessageDetail>> {
            co_return co_await pevo_core::imap::fetch_message_detail(s, f, u);
        });
    if (!detail) co_return Outcome::error(std::move(detail).error());

    auto stored = [](bool v) {
        ordered_json out = ordered_json::object();
        out["mdnStored"] = v;
        return Outcome::ok(std::move(out));
    };
    if (!detail->read_receipt_to)
        co_return Outcome::error(command_error_from_texts("badRequest", "The message did not ask for a read receipt"));
    if (detail->flags.mdn_sent) co_return stored(true);
    const std::string& receipt_email = detail->read_receipt_to->email;
    bool to_sender = detail->read_receipt_matches_sender && !detail->is_bulk;
    if (!to_sender) {
        bool matches = false;
        if (*confirmed) {
            auto a = pevo_core::unicode::trim_white_space(**confirmed);
            auto b = pevo_core::unicode::trim_white_space(receipt_email);
            matches = a.size() == b.size() && pevo_core::ascii::iequals(a, b);
        }
        if (!matches)
            co_return Outcome::error(command_error_from_texts(
                "badRequest",
                "The read receipt goes to an address other than the sender's, or the message is a bulk mailing: "
                "confirm the address first"));
    }

    auto password = co_await state::keyring_reader(app)(*account);
    if (!password) co_return Outcome::error(std::move(password).error());
    auto settings = state::account_server_settings(*account);
    pevo_core::Address reader = pevo_core::smtp::sender_mailbox(account->email, account->display_name);
    if (auto policy = pevo_core::net::check_plaintext_host(settings.smtp); !policy)
        co_return Outcome::error(command_error_from_core(std::move(policy).error()));
    std::string to(pevo_core::unicode::trim_white_space(receipt_email));
    if (auto bad = pevo_core::address::check_addr_spec(to))
        co_return Outcome::error(command_error_from_core(pevo_core::smtp_error(
            "invalid receipt address \"" + receipt_email + "\": " + std::string(pevo_core::address::reason_text(*bad)))));
    std::string from(pevo_core::unicode::trim_white_space(account->email));
    if (auto bad = pevo_core::address::check_addr_spec(from))
        co_return Outcome::error(command_error_from_core(pevo_core::smtp_error(
            "invalid sender address \"" + account->email + "\": " + std::string(pevo_core::address::reason_text(*bad)))));
    auto receipt = pevo_core::compose::build_read_receipt(*detail, reader);
    if (!receipt) co_return Outcome::error(command_error_from_core(std::move(receipt).error()));
    auto transport = pevo_core::smtp::smtp_transport(settings, *password);
    if (!transport) co_return Outcome::error(command_error_from_core(std::move(transport).error()));
    pevo_core::smtp::Envelope envelope{from, {to}};
    if (auto sent = co_await pevo_core::smtp::send_message(*transport, envelope, *receipt); !sent)
        co_return Outcome::error(command_error_from_core(std::move(sent).error()));

    // The receipt is out: only the mark remains, and its failure is a warning.
    auto marked = co_await state::run_with_session<std::vector<MessageFlag>>(
        st, *account, state::keyring_reader(app),
        [&f, u](ImapSession& s) -> awaitable<pevo_core::Result<std::vector<MessageFlag>>> {
            const std::vector<uint32_t> uids{u};
            const std::vector<MessageFlag> add{MessageFlag::MdnSent}, remove;
            co_return co_await pevo_core::imap::store_flags(s, f, uids, add, remove);
        });
    if (!marked) {
        pevo_core::log::get("ovelta_lib::commands")
            ->warn("could not mark the read receipt as sent: {}", error_line(marked.error()));
        co_return stored(false);
    }
    bool refused = false;
    for (auto flag : *marked)
        if (flag == MessageFlag::MdnSent) refused = true;
    co_return stored(!refused);
}

}  // namespace ovelta_lib::commands
