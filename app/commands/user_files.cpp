// save_text_file and save_message_eml: a text of the interface's or a
// message's raw source, saved where the user chooses.
#include <utility>

#include "app/commands/handlers.h"
#include "app/commands/mailbox.h"
#include "app/files/saving.h"
#include "app/state/folder_cache.h"
#include "app/state/sessions.h"
#include "app/store/file_names.h"
#include "core/imap/fetch_ops.h"

namespace ovelta_lib::commands {

namespace {

using boost::asio::awaitable;

// Counted in bytes of the string, not characters: 16,777,216 bytes still pass, one more is too
// large.
constexpr size_t kMaxTextFileBytes = 16 * 1024 * 1024;

// Shared ending of both commands, so that a save is answered in the same form whichever command
// asked for it.
Outcome saved_outcome(CommandResult<saving::Saved> saved) {
    if (!saved) return Outcome::error(std::move(saved).error());
    return Outcome::ok(saving::saved_answer(*saved));
}

}  // namespace

// Every check runs before the save is started, so a bad name or an oversized text is answered
// without asking the user for a place.
awaitable<Outcome> save_text_file(Call call) {
    Args args = call.read();
    auto name = args.text("name");
    if (!name) co_return refuse(std::move(name).error());
    auto content = args.text("content");
    if (!content) co_return refuse(std::move(content).error());
    std::string cleaned = clean_file_name(*name);
    // The check is made on the cleaned name, the same string that is later handed to the save, not
    // on the name as it arrived.
    if (auto checked = saving::check_text_file_name(cleaned); !checked)
        co_return Outcome::error(std::move(checked).error());
    if (content->size() > kMaxTextFileBytes)
        co_return Outcome::error(command_error_from_texts("tooLarge", "The file is too large"));
    co_return saved_outcome(co_await saving::save_bytes_to_chosen_file(*call.app, std::move(cleaned),
                                                                       std::move(*content)));
}

awaitable<Outcome> save_message_eml(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    Args args = call.read();
    auto id = args.text("accountId");
    if (!id) co_return refuse(std::move(id).error());
    auto folder = args.text("folder");
    if (!folder) co_return refuse(std::move(folder).error());
    auto uid = args.u32("uid");
    if (!uid) co_return refuse(std::move(uid).error());
    auto account = mailbox::known_account(**state, *id);
    if (!account) co_return Outcome::error(std::move(account).error());
    // The slot is released when the fetch is done: the dialog holds no connection.
    const std::string& path = *folder;
    // The reference to the folder stays good because this coroutine's frame, which owns it, is
    // suspended until the awaited work ends.
    uint32_t message = *uid;
    auto raw = co_await state::run_with_session<std::string>(
        **state, *account, state::keyring_reader(*call.app),
        [&path, message](pevo_core::imap::ImapSession& s) -> awaitable<pevo_core::Result<std::string>> {
            // Work given to run_with_session can be called again on a new connection. This one
            // only reads, and moves nothing out of its captures, so a second call asks for the
            // same message.
            co_return co_await pevo_core::imap::fetch_raw_message(s, path, message);
        });
    if (!raw) co_return Outcome::error(std::move(raw).error());
    // Taken in a statement of its own because the name is read from the raw source, which the next
    // statement moves away; within one call the order of the arguments would not be fixed.
    std::string name = saving::suggested_message_name(*raw);
    co_return saved_outcome(co_await saving::save_bytes_to_chosen_file(*call.app, std::move(name), std::move(*raw)));
}

}  // namespace ovelta_lib::commands
