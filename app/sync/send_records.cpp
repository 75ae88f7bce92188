/*
 * Keeps the send records of all accounts in one JSON file, which each call reads from disk again
 * and a change rewrites as a whole. Reading and writing take the same lock and go through the same
 * loader, which checks the entries of all accounts. One malformed entry therefore fails both
 * operations for every account, and the file stays as it was.
 */
#include "app/sync/send_records.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>
#include <sstream>

#include "app/store/store.h"

namespace ovelta_lib::schedule {

namespace {

using nlohmann::ordered_json;
using pevo_core::schedule::SendMark;
using pevo_core::schedule::SendRecord;

// Not recursive: a function that holds it must not call read_send_records or write_send_records.
std::mutex& file_lock() {
    static std::mutex m;
    return m;
}

// These words are the file's format and must match those parse_entry accepts; a new mark needs a
// case in both. The last return only serves a value outside the enum.
std::string_view mark_text(SendMark m) {
    switch (m) {
        case SendMark::Sending: return "sending";
        case SendMark::Sent: return "sent";
        case SendMark::Restored: return "restored";
    }
    return "sending";
}

// Every way the content can be wrong gets the code "io"; only the text tells them apart.
CommandError unreadable(const std::string& why) {
    return command_error_from_texts("io", "the record of scheduled messages being sent cannot be read: " + why);
}

// One account's entry.
CommandResult<std::vector<SendRecord>> parse_entry(const ordered_json& list) {
    if (!list.is_array()) return pevo_core::fail(unreadable("an account's entry is no list"));
    std::vector<SendRecord> out;
    for (const auto& item : list) {
        // Each contains() must come before its lookup, because operator[] on a const object
        // requires the key to exist.
        if (!item.is_object() || !item.contains("draft") || !item["draft"].is_string() || !item.contains("messageId") ||
            !item["messageId"].is_string() || !item.contains("state") || !item["state"].is_string())
            return pevo_core::fail(unreadable("an entry lacks its draft, messageId or state"));
        const std::string state = item["state"].get<std::string>();
        SendRecord r{item["draft"].get<std::string>(), item["messageId"].get<std::string>(), SendMark::Sending};
        // "sending" matches neither test and keeps the mark set above. An unknown word is an
        // error, not taken as "sending".
        if (state == "sent") r.mark = SendMark::Sent;
        else if (state == "restored") r.mark = SendMark::Restored;
        else if (state != "sending") return pevo_core::fail(unreadable("unknown state \"" + state + "\""));
        out.push_back(std::move(r));
    }
    return out;
}

// The whole file, every entry checked; an empty object when it is missing.
CommandResult<ordered_json> load(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return ordered_json{{"accounts", ordered_json::object()}};
    std::ifstream in(file, std::ios::binary);
    if (!in) return pevo_core::fail(unreadable("it cannot be opened"));
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, bad JSON, an empty file included, comes back as a discarded
    // value, which the next line turns into an error.
    ordered_json doc = ordered_json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return pevo_core::fail(unreadable("it is no JSON object"));
    // Whatever is returned without error has an "accounts" object, so callers index it without a
    // check.
    if (!doc.contains("accounts")) doc["accounts"] = ordered_json::object();
    if (!doc["accounts"].is_object()) return pevo_core::fail(unreadable("\"accounts\" is no object"));
    // The parsed records are dropped; this only checks them, before a write could carry a bad
    // entry over into the new file.
    for (const auto& [id, list] : doc["accounts"].items())
        if (auto entry = parse_entry(list); !entry) return pevo_core::fail(std::move(entry).error());
    return doc;
}

}  // namespace

CommandResult<std::vector<SendRecord>> read_send_records(const std::filesystem::path& data_dir,
                                                         const std::string& account_id) {
    std::lock_guard lock(file_lock());
    auto doc = load(data_dir / store::kSendRecordsFile);
    if (!doc) return pevo_core::fail(std::move(doc).error());
    const ordered_json& accounts = (*doc)["accounts"];
    // An account without an entry has nothing recorded, which is no error.
    if (!accounts.contains(account_id)) return std::vector<SendRecord>{};
    return parse_entry(accounts[account_id]);
}

CommandResult<void> write_send_records(const std::filesystem::path& data_dir, const std::string& account_id,
                                       const std::vector<SendRecord>& records, bool durable) {
    // Held from the load to the write. Otherwise two accounts could both start from the same old
    // file, and the later write would drop the change of the earlier.
    std::lock_guard lock(file_lock());
    const std::filesystem::path file = data_dir / store::kSendRecordsFile;
    auto doc = load(file);
    if (!doc) return pevo_core::fail(std::move(doc).error());
    ordered_json whole = std::move(*doc);
    ordered_json& accounts = whole["accounts"];
    if (records.empty()) {
        // Nothing to remove, so the file is neither rewritten nor created, whatever `durable`
        // says.
        if (!accounts.contains(account_id)) return pevo_core::ok();
        accounts.erase(account_id);
    } else {
        ordered_json list = ordered_json::array();
        for (const auto& r : records)
            list.push_back({{"draft", r.key}, {"messageId", r.message_id}, {"state", mark_text(r.mark)}});
        // Replaces the whole list: a record that the caller leaves out is gone from the file.
        accounts[account_id] = std::move(list);
    }
    // Keys come from summaries the interface shows, so they are valid UTF-8;
    // the replacement only keeps a stray byte from failing the write.
    const std::string text = whole.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    if (auto ec = store::write_file_safely(file, text, durable)) return pevo_core::fail(command_error_from_io(ec));
    return pevo_core::ok();
}

}  // namespace ovelta_lib::schedule
