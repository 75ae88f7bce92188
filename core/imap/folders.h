// The folder list: LIST replies (parsed or kept raw) into Folder records with
// display names, parents, roles (RFC 6154 SPECIAL-USE first, then well-known
// names, each role to one folder) and the order of a tree with the special
// folders first. Plain functions over values; nothing here fails.
#pragma once

#include "core/imap/client.h"
#include "core/imap/reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pevo_core::imap {

// Declared (and coded 0 to 6) in this order.
enum class FolderRole : std::uint8_t { Inbox, Sent, Drafts, Trash, Junk, Archive, Snoozed };

// "inbox", "sent", ...
std::string_view folder_role_name(FolderRole role);

struct Folder {
    std::string path;  // full decoded mailbox name
    std::string name;  // display name: the last segment
    std::optional<std::string> delimiter;
    std::optional<std::string> parent;  // full path of the parent
    std::optional<FolderRole> role;
    bool selectable = true;
    uint32_t total = 0;
    uint32_t unread = 0;
    bool keywords = true;  // whether the folder accepts new keywords

    bool operator==(const Folder&) const = default;
};

// One LIST reply.
struct ListEntry {
    std::string name;  // decoded from modified UTF-7
    std::vector<std::string> attributes;
    std::optional<std::string> delimiter;

    bool operator==(const ListEntry&) const = default;
};

namespace folders {

// Chains of parents longer than this are not followed when ordering.
inline constexpr size_t kMaxFolderDepth = 64;

// Entries of every usable LIST, LSUB or XLIST reply, in reply order.
std::vector<ListEntry> parse_list_fallback(const std::vector<ImapLine>& lines);

// Readers over a raw line at `pos`; nothing (and `pos` unspecified) on failure.
// read_nil_or_string gives an inner nullopt for NIL.
std::optional<std::optional<std::string>> read_nil_or_string(std::string_view line, size_t& pos);
std::optional<std::string> read_string_token(std::string_view line, size_t& pos);

// The SPECIAL-USE role of an attribute list: the first attribute that names one.
std::optional<FolderRole> role_from_attributes(const std::vector<std::string>& attributes);

// (display name, parent path) of a full path.
std::pair<std::string, std::optional<std::string>> split_folder_path(std::string_view path,
                                                                     const std::optional<std::string>& delimiter,
                                                                     std::string_view prefix);

// The finished, ordered list.
std::vector<Folder> build_folder_tree(std::vector<ListEntry> entries, const NamespaceInfo& ns);

// Full Unicode lower-casing (folder names are compared this way).
std::string unicode_lower(std::string_view text);

}  // namespace folders
}  // namespace pevo_core::imap
