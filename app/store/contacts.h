// The recently used addresses: the key rule, recording a use, and the file
// "contacts.json". Recipients suggested while typing come from here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/base/command_error.h"
#include "app/store/store.h"
#include "core/records.h"

namespace ovelta_lib::contacts {

using ContactMap = std::unordered_map<std::string, store::Contact>;

// Every stored account's address, lower-cased; taken under the accounts read lock.
std::vector<std::string> own_addresses(const store::Store& store);

// The key of an address: trimmed and lower-cased; nothing for an address
// without a usable "@", one of the user's own, or an automated sender.
std::optional<std::string> contact_key(std::string_view address, const std::vector<std::string>& own);

// The record under the key, inserting a fresh one (count 0, no name, empty lastUsed) when missing.
store::Contact& find_contact_slot(ContactMap& map, const std::string& key);

// One use of an address; false when the address is not recorded. Call with the contacts lock held.
bool record_contact_use(ContactMap& map, std::string_view address, const std::optional<std::string>& name,
                        std::string_view time_text, const std::vector<std::string>& own);

// The pretty-printed file text (two spaces, no final line break).
std::string serialize_contacts(const ContactMap& map);
CommandResult<void> save_contacts_file(const std::filesystem::path& path, const ContactMap& map);

// Remembers the sender of a listed message, with the message's date text, and
// queues a rewrite of the file. Failures are swallowed.
void record_sender(store::Store& store, const std::optional<pevo_core::Address>& sender, std::string_view date);

// The senders of many messages (a page, a conversation, new mail) in list
// order, under one hold of the contacts lock, then one queued rewrite when any
// was recorded. Gives how many were recorded.
size_t record_senders(store::Store& store, const std::vector<pevo_core::MessageSummary>& messages);

// One use of each address (the recipients of a sent message, the people of an
// opened one), with one time text, under one hold of the contacts lock; then
// one queued rewrite when any was recorded. Gives how many were recorded.
size_t record_addresses(store::Store& store, const std::vector<pevo_core::Address>& addresses,
                        std::string_view time_text);

// The recipients of a sent message, one use each at the present time, as
// record_addresses does. A failed write is dropped.
void record_recipients(store::Store& store, const std::vector<pevo_core::Address>& recipients);

// Queues a rewrite of the store's "contacts.json" and returns at once. One
// background writer takes the queue in order and writes each store's map as it
// is when its turn comes, about a second after it was asked for, so the
// requests of that second become one write. The map in memory is the truth; a
// failed write is dropped.
void save_later(store::Store& store);

// Has every queued contacts write done now, and blocks until none is queued
// or running. For tests that read the file after a command, and for the end
// of the process.
void wait_until_written();

// The same for the writes of one store (the store's end).
void wait_until_written(const store::Store& store);

// The current UTC time as RFC 3339 with "+00:00" and a fraction only when not zero.
std::string now_rfc3339();

// count descending, then lastUsed descending, then email ascending; stable.
void sort_contacts(std::vector<store::Contact>& contacts);

// The records whose stored address, or whose name lower-cased, contains the
// query trimmed and lower-cased; every record when the query is missing or
// blank. Each is handed to `each` in the order of sort_contacts, under the
// contacts lock: `each` copies what it keeps and takes no other lock.
void for_each_matching_contact(const store::Store& store, const std::optional<std::string>& query,
                               const std::function<void(const store::Contact&)>& each);

// Those records, in that order, as the compact JSON text of the list the
// interface gets: objects of "email", "name" (null when none), "count" and
// "lastUsed", each text written as the JSON library writes it.
std::string matching_contacts_json(const store::Store& store, const std::optional<std::string>& query);

// Copies of those records, in that order.
std::vector<store::Contact> matching_contacts(const store::Store& store, const std::optional<std::string>& query);

}  // namespace ovelta_lib::contacts
