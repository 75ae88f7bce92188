// The untagged FETCH answers of one or more commands gathered per UID. A
// server may split one message's attributes over several responses, mix in
// EXISTS or unsolicited flag updates, and leave the UID out; the map holds one
// record per UID, lowest first, each body section under its section text.
#pragma once

#include "core/imap/reader.h"
#include "core/imap/response.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pevo_core::imap {

struct FetchedMessage {
    // (section key, bytes) in arrival order: "" for BODY[] and RFC822, "HEADER"
    // (also for HEADER.FIELDS), "TEXT", "MIME", "1.2", "1.2.MIME"; no origin.
    std::vector<std::pair<std::string, std::string>> sections;
    std::optional<std::vector<std::string>> flags;
    std::optional<std::string> internal_date;
    std::optional<Envelope> envelope;
    std::optional<BodyStructure> body_structure;
    std::optional<uint32_t> size;

    // The first section whose key equals `key` without ASCII case.
    const std::string* section(std::string_view key) const;
    std::string* section(std::string_view key);
};

using FetchMap = std::map<uint32_t, FetchedMessage>;

// The key of a section specifier as described above.
std::string section_key(const Section& section);

// Consumes the untagged responses; FETCHes without a UID and every other
// response are dropped.
void collect_fetch_by_uid(std::vector<ImapLine>&& responses, FetchMap& map);

// The same for one response, as it is read; gives the UID it went to.
std::optional<uint32_t> collect_fetch_line(ImapLine& line, FetchMap& map);

}  // namespace pevo_core::imap
