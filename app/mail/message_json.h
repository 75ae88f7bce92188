// The message records as the interface receives them: every key always
// present (null, "" or [] when there is nothing), keys in the order the page
// reads them, which is the declaration order of the records in core/records.h.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/base/args.h"
#include "core/records.h"

namespace ovelta_lib::message_json {

using Json = nlohmann::ordered_json;

Json address_json(const pevo_core::Address& address);
// An Address or null (`from`, `readReceiptTo`).
Json optional_address_json(const std::optional<pevo_core::Address>& address);
// An array of Address, [] when empty (`to`, `cc`, `replyTo`, `bcc`).
Json address_list_json(const std::vector<pevo_core::Address>& addresses);
Json flags_json(const pevo_core::MessageFlags& flags);
Json importance_json(pevo_core::Importance importance);
Json smime_json(const std::optional<pevo_core::SmimeKind>& smime);

// Adds the 18 summary keys to `out` in their order.
void put_summary_keys(Json& out, const pevo_core::MessageSummary& summary);
Json summary_json(const pevo_core::MessageSummary& summary);
// The answer of the list, conversation and search commands: one array.
// Takes the list by value so that each record is freed once written.
Json summary_list_json(std::vector<pevo_core::MessageSummary> summaries);
// The same array as compact JSON text, byte for byte what writing
// summary_list_json's value gives, written straight from the records.
std::string summary_list_text(const std::vector<pevo_core::MessageSummary>& summaries);

Json attachment_json(const pevo_core::Attachment& attachment);
// The 26 keys of the reading pane's record.
Json detail_json(const pevo_core::MessageDetail& detail);

// The `attachment` argument handed back by the page: an object with the six
// keys (contentId may be null or absent; other keys ignored), or an array of
// exactly six values in key order. The refusal names `key` and `command`.
commands::ArgResult<pevo_core::Attachment> attachment_from_json(const nlohmann::json& value, std::string_view key,
                                                                std::string_view command);

}  // namespace ovelta_lib::message_json
