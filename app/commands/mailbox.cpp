#include "app/commands/mailbox.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/store/contacts.h"
#include "core/compose.h"

namespace ovelta_lib::commands::mailbox {

using boost::asio::awaitable;
using pevo_core::MessageSummary;

CommandResult<store::AccountRecord> known_account(const state::AppState& state, std::string_view id) {
    auto account = store::find_account(*state.store, id);
    if (!account) return command_fail("notFound", "Unknown account");
    return std::move(*account);
}

size_t record_correspondents(store::Store& store, const pevo_core::MessageDetail& message) {
    std::vector<pevo_core::Address> people;
    if (message.from) people.push_back(*message.from);
    people.insert(people.end(), message.to.begin(), message.to.end());
    people.insert(people.end(), message.cc.begin(), message.cc.end());
    return contacts::record_addresses(store, people, message.date);
}

void sort_newest_first(std::vector<MessageSummary>& messages) {
    // Dates are compared as the instants they name: the same moment written in
    // two zones must not reorder the hits. An unreadable date counts as the
    // oldest, as an empty text did when dates were compared as texts.
    using Key = std::optional<std::chrono::sys_seconds>;
    std::vector<std::pair<Key, size_t>> keys;
    keys.reserve(messages.size());
    for (size_t i = 0; i < messages.size(); ++i)
        keys.emplace_back(pevo_core::compose::parse_rfc3339(messages[i].date), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<MessageSummary> sorted;
    sorted.reserve(messages.size());
    for (auto& k : keys) sorted.push_back(std::move(messages[k.second]));
    messages = std::move(sorted);
}

const pevo_core::imap::Folder* first_with_role(const std::vector<pevo_core::imap::Folder>& folders,
                                               pevo_core::imap::FolderRole role) {
    for (const auto& f : folders)
        if (f.role == role) return &f;
    return nullptr;
}

}  // namespace ovelta_lib::commands::mailbox
