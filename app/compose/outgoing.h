// The message the compose editor hands over when it saves a draft or sends:
// the records read from the command's arguments (UiOutgoing, UiAttachment,
// ImapPart, DraftRef), the files this process let the user pick for
// attaching, and the loader that turns the interface's record into the mail
// library's Outgoing, fetching the parts that lie on the server.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/command_error.h"
#include "app/base/args.h"
#include "app/state/state.h"
#include "app/store/store.h"
#include "core/compose.h"
#include "core/records.h"

namespace ovelta_lib::compose {

struct ImapPart {
    std::string folder;
    uint32_t uid = 0;
    std::string part_id;
};

struct UiAttachment {
    std::string filename;
    std::string mime_type;
    std::optional<std::string> data_base64;
    std::optional<std::string> path;
    std::optional<ImapPart> imap_part;
};

struct UiOutgoing {
    std::vector<pevo_core::Address> to;
    std::vector<pevo_core::Address> cc;
    std::vector<pevo_core::Address> bcc;
    std::string subject;
    std::string html;
    std::string text;
    std::vector<UiAttachment> attachments;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<std::string> send_at;
    pevo_core::Importance importance = pevo_core::Importance::Normal;
    bool request_read_receipt = false;
};

struct DraftRef {
    std::string folder;
    uint32_t uid = 0;
    bool operator==(const DraftRef&) const = default;
};

// The JSON reader's description of what is wrong with a value ("missing
// field `email`", "invalid type: string, expected struct Address", ...).
struct ReadError {
    std::string text;
};
template <typename T>
using ReadResult = pevo_core::Result<T, ReadError>;

ReadResult<UiOutgoing> read_ui_outgoing(const nlohmann::json& value);
ReadResult<DraftRef> read_draft_ref(const nlohmann::json& value);

// The command's arguments: `message` required, `ref_key` ("previous" or
// "draft") optional, null meaning none; refusals in the channel's words.
commands::ArgResult<UiOutgoing> outgoing_arg(const commands::Args& args, std::string_view command);
commands::ArgResult<std::optional<DraftRef>> draft_ref_arg(const commands::Args& args, std::string_view command,
                                                           std::string_view key);

nlohmann::ordered_json draft_ref_json(const DraftRef& ref);

// Files the user picked with pick_attachments in this process. Only these
// may be sent by `path`: a page naming any other local file could otherwise
// mail it away. Kept for the life of the process, because the compose form
// sends the same attachments again with every autosave and at sending.
struct PickedAttachments {
    std::mutex mutex;
    std::set<std::string> paths;
};

void remember_picked_attachments(App& app, const std::vector<std::string>& paths);
bool was_picked_attachment(App& app, const std::string& path);
// "badRequest" for the first attachment whose `path` was not picked here.
CommandResult<void> check_attachment_paths(App& app, const UiOutgoing& message);

// The account's address with its display name (none when empty).
pevo_core::Address account_sender(const store::AccountRecord& account);

// UiOutgoing -> Outgoing. Attachments named by `imapPart` are fetched, one
// session step each, and handed on as base64.
boost::asio::awaitable<CommandResult<pevo_core::compose::Outgoing>> load_outgoing(App& app, state::AppState& state,
                                                                                  const store::AccountRecord& account,
                                                                                  const UiOutgoing& message);

}  // namespace ovelta_lib::compose
