// What the mailbox commands share: the account look-up, the recent-contact
// recording of received mail, and the orders in which found messages are
// answered.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/command_error.h"
#include "app/state/sessions.h"
#include "app/state/state.h"
#include "app/store/store.h"
#include "core/imap/folders.h"
#include "core/records.h"

namespace ovelta_lib::commands::mailbox {

// A copy of the stored account, or "notFound" "Unknown account".
CommandResult<store::AccountRecord> known_account(const state::AppState& state, std::string_view id);


// The correspondents of a viewed message (sender, To, Cc; never Reply-To,
// Bcc or the receipt address), one rewrite of "contacts.json" queued when
// any was recorded. Gives how many were recorded.
size_t record_correspondents(store::Store& store, const pevo_core::MessageDetail& message);

// Newest first by the instant each date names, unreadable or empty dates
// last; equal instants keep their order (folder order, then the folder's own).
void sort_newest_first(std::vector<pevo_core::MessageSummary>& messages);

// The first folder of the role in list order, selectable or not.
const pevo_core::imap::Folder* first_with_role(const std::vector<pevo_core::imap::Folder>& folders,
                                               pevo_core::imap::FolderRole role);

}  // namespace ovelta_lib::commands::mailbox
