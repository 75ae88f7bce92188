/*
 * Builds the JSON notices for the main window and sends them. Each builder fills an object in
 * whatever order reads best and passes it through `sorted_keys`, which fixes the key order at
 * every depth. `emit_mail_event` sorts once more before handing the event to the shell, so an
 * event put together elsewhere leaves in the same form.
 */
#include "app/sync/mail_events.h"

#include <algorithm>
#include <utility>

#include "app/mail/message_json.h"

namespace ovelta_lib::background {

using nlohmann::ordered_json;

// Recurses through arrays and objects and returns scalars as they are. `ordered_json` keeps
// insertion order, so an object is rebuilt by inserting its members in sorted order: type,
// accountId, folder becomes accountId, folder, type. Sorting a sorted value changes nothing.
ordered_json sorted_keys(ordered_json value) {
    if (value.is_array()) {
        for (auto& element : value) element = sorted_keys(std::move(element));
        return value;
    }
    if (!value.is_object()) return value;
    std::vector<std::pair<std::string, ordered_json>> members;
    members.reserve(value.size());
    for (auto& [key, member] : value.items()) members.emplace_back(key, sorted_keys(std::move(member)));
    // std::string compares its chars as unsigned: byte order, also for UTF-8.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ordered_json out = ordered_json::object();
    for (auto& [key, member] : members) out[key] = std::move(member);
    return out;
}

MailEvent new_mail_event(std::string_view account_id, std::vector<pevo_core::MessageSummary> messages) {
    MailEvent e = MailEvent::object();
    e["type"] = "newMail";
    e["accountId"] = std::string(account_id);
    e["folder"] = "INBOX";
    e["messages"] = message_json::summary_list_json(std::move(messages));
    return sorted_keys(std::move(e));
}

MailEvent folder_changed_event(std::string_view account_id, std::string_view folder) {
    MailEvent e = MailEvent::object();
    e["type"] = "folderChanged";
    e["accountId"] = std::string(account_id);
    e["folder"] = std::string(folder);
    return sorted_keys(std::move(e));
}

MailEvent sync_state_event(std::string_view account_id, std::string_view state,
                           const std::optional<std::string>& error) {
    MailEvent e = MailEvent::object();
    e["type"] = "syncState";
    e["accountId"] = std::string(account_id);
    e["state"] = std::string(state);
    // Both arms are made a `MailEvent` so that the conditional has one type; a missing error is
    // written as null and the key stays.
    e["error"] = error ? MailEvent(*error) : MailEvent(nullptr);
    return sorted_keys(std::move(e));
}

MailEvent scheduled_sent_event(std::string_view account_id, std::string_view subject) {
    MailEvent e = MailEvent::object();
    e["type"] = "scheduledSent";
    e["accountId"] = std::string(account_id);
    e["subject"] = std::string(subject);
    return sorted_keys(std::move(e));
}

MailEvent scheduled_failed_event(std::string_view account_id, std::string_view subject, std::string_view code,
                                 std::string_view message) {
    MailEvent e = MailEvent::object();
    e["type"] = "scheduledFailed";
    e["accountId"] = std::string(account_id);
    e["subject"] = std::string(subject);
    // Here "error" holds a code, with the text under "message", while in "syncState" the same key
    // holds the text itself.
    e["error"] = std::string(code);
    e["message"] = std::string(message);
    return sorted_keys(std::move(e));
}

MailEvent account_removed_event(std::string_view account_id) {
    MailEvent e = MailEvent::object();
    e["type"] = "accountRemoved";
    e["accountId"] = std::string(account_id);
    e["reason"] = "blocked";
    return sorted_keys(std::move(e));
}

void emit_mail_event(App& app, MailEvent event) {
    // With no shell there is no window to tell, and the event is dropped, not queued.
    if (!app.shell) return;
    (void)app.shell->emit_to("main", "mail-event", sorted_keys(std::move(event)));
}

}  // namespace ovelta_lib::background
