/*
 * Turns LIST replies into the ordered folder list. parse_list_fallback makes an entry of each
 * usable reply, reading those still in raw form through entry_from_raw and the two token readers.
 * build_folder_tree then drops duplicates, splits paths into name and parent, gives out roles,
 * adds parents the server did not list, and sorts. The order of these steps matters: roles from
 * attributes are given before roles from names, and the sort needs the finished roles and parents.
 */
#include "core/imap/folders.h"

#include "core/imap/flags.h"
#include "core/unicode.h"
#include "core/utf7.h"

#include <glib.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace pevo_core::imap {

std::string_view folder_role_name(FolderRole role) {
    switch (role) {
        case FolderRole::Inbox: return "inbox";
        case FolderRole::Sent: return "sent";
        case FolderRole::Drafts: return "drafts";
        case FolderRole::Trash: return "trash";
        case FolderRole::Junk: return "junk";
        case FolderRole::Archive: return "archive";
        case FolderRole::Snoozed: return "snoozed";
    }
    return "";
}

namespace folders {

namespace {

bool is_inbox(std::string_view s) { return s.size() == 5 && ascii::iequals(s, "INBOX"); }

// Sort rank, which differs from the declared order of the enum: Junk is declared fifth but ranks
// right after Inbox. No role gives 10, behind the 0 to 6 of the roles.
int role_rank(std::optional<FolderRole> role) {
    if (!role) return 10;
    switch (*role) {
        case FolderRole::Inbox: return 0;
        case FolderRole::Junk: return 1;
        case FolderRole::Drafts: return 2;
        case FolderRole::Sent: return 3;
        case FolderRole::Trash: return 4;
        case FolderRole::Archive: return 5;
        case FolderRole::Snoozed: return 6;
    }
    return 10;
}

std::vector<std::string> split_white_space(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        // next_scalar moves pos past one character, so start to pos covers all its bytes and
        // multi-byte white space is recognised too.
        char32_t c = unicode::next_scalar(text, pos);
        if (unicode::is_white_space(c)) {
            if (!cur.empty()) out.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is gathered.
            cur.clear();
        } else {
            cur.append(text.substr(start, pos - start));
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// Reads the attributes, delimiter and name in that order, and gives nothing as soon as one is
// malformed. For example, * LIST (\Sent) "/" "Sent Items" gives the attribute \Sent, the delimiter
// / and the name Sent Items.
std::optional<ListEntry> entry_from_raw(std::string_view line) {
    std::string_view rest;
    for (std::string_view prefix : {"* LIST ", "* XLIST "})
        if (line.substr(0, prefix.size()) == prefix) rest = line.substr(prefix.size());
    // Covers both a line of another kind and a prefix with nothing after it, so reading rest[0]
    // below stays in range.
    if (rest.empty()) return std::nullopt;
    size_t pos = 0;
    if (rest[pos] != '(') return std::nullopt;
    auto close = rest.find(')', pos + 1);
    if (close == std::string_view::npos) return std::nullopt;
    ListEntry e;
    // rest starts with the parenthesis, so the text inside is close - 1 bytes long: for (\Sent)
    // close is 6 and the 5 bytes of \Sent are taken.
    e.attributes = split_white_space(unicode::to_valid_utf8(rest.substr(1, close - 1)));
    pos = close + 1;
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    auto delim = read_nil_or_string(rest, pos);
    // The outer optional is empty for a malformed delimiter, which drops the line. An empty inner
    // one is NIL, which keeps the line and leaves the delimiter unset.
    if (!delim) return std::nullopt;
    if (*delim) e.delimiter = unicode::to_valid_utf8(**delim);
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    std::string name;
    if (pos < rest.size() && (rest[pos] == '"' || rest[pos] == '{')) {
        auto n = read_string_token(rest, pos);
        if (!n) return std::nullopt;
        name = std::move(*n);
    } else {
        size_t end = rest.find_first_of(" \r\n", pos);
        if (end == std::string_view::npos) end = rest.size();
        name = std::string(rest.substr(pos, end - pos));
        // An empty unquoted name is refused, but a quoted "" is accepted above. namespace_info
        // needs that, since the reply to LIST "" "" may carry an empty name along with the
        // delimiter.
        if (name.empty()) return std::nullopt;
    }
    e.name = utf7::decode_mailbox_name(unicode::to_valid_utf8(name));
    return e;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    // g_utf8_strdown expects valid UTF-8, so the text is repaired first. The buffer it returns
    // belongs to the caller and is freed once copied.
    std::string valid = unicode::to_valid_utf8(text);
    gchar* low = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    std::string out = low ? low : "";
    g_free(low);
    return out;
}

// Reads a quoted string or a literal and leaves pos just after it. Any other first character gives
// nothing, so callers handle unquoted names and NIL themselves.
std::optional<std::string> read_string_token(std::string_view line, size_t& pos) {
    if (pos >= line.size()) return std::nullopt;
    if (line[pos] == '"') {
        std::string out;
        ++pos;
        while (pos < line.size()) {
            char c = line[pos++];
            if (c == '"') return out;
            // A backslash makes the next byte plain text, so an escaped quote does not end the
            // string. A line ending right after the backslash is malformed.
            if (c == '\\') {
                if (pos >= line.size()) return std::nullopt;
                c = line[pos++];
            }
            out += c;
        }
        return std::nullopt;
    }
    if (line[pos] == '{') {
        auto close = line.find('}', pos);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view count = line.substr(pos + 1, close - pos - 1);
        while (!count.empty() && count.back() == '+') count.remove_suffix(1);
        if (!count.empty() && count.front() == '+') count.remove_prefix(1);
        if (count.empty()) return std::nullopt;
        uint64_t n = 0;
        for (char c : count) {
            if (c < '0' || c > '9') return std::nullopt;
            // Stopping here leaves room for any further digit: n * 10 + 9 still fits in 64 bits.
            if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
            n = n * 10 + static_cast<uint64_t>(c - '0');
        }
        pos = close + 1;
        // The line break after the count is not part of the literal and may be absent: {5}, CR,
        // LF, hello gives hello, and so does {5}hello.
        if (pos < line.size() && line[pos] == '\r') ++pos;
        if (pos < line.size() && line[pos] == '\n') ++pos;
        // Compared with the bytes left rather than by adding n to pos, since a huge count would
        // overflow that sum. pos is at most line.size() here, so the subtraction cannot wrap.
        if (n > line.size() - pos) return std::nullopt;
        std::string out(line.substr(pos, n));
        pos += n;
        return out;
    }
    return std::nullopt;
}

std::optional<std::optional<std::string>> read_nil_or_string(std::string_view line, size_t& pos) {
    // The std::min keeps the unsigned subtraction from wrapping when pos lies beyond the end. A
    // quoted "NIL" starts with a quote, so it is read as an ordinary string.
    if (line.size() - std::min(pos, line.size()) >= 3 && ascii::iequals(line.substr(pos, 3), "NIL")) {
        pos += 3;
        return std::optional<std::string>{};
    }
    auto s = read_string_token(line, pos);
    if (!s) return std::nullopt;
    return std::optional<std::string>(std::move(*s));
}

std::vector<ListEntry> parse_list_fallback(const std::vector<ImapLine>& lines) {
    std::vector<ListEntry> out;
    for (const auto& line : lines) {
        if (line.is_raw()) {
            if (auto e = entry_from_raw(line.raw)) out.push_back(std::move(*e));
            continue;
        }
        const ImapResponse* parsed = line.get();
        if (!parsed) continue;
        const auto& r = *parsed;
        if (r.kind != ImapResponse::Kind::List && r.kind != ImapResponse::Kind::Lsub) continue;
        ListEntry e;
        e.name = utf7::decode_mailbox_name(r.mailbox);
        e.delimiter = r.delimiter;
        for (const auto& a : r.texts)
            if (!a.empty()) e.attributes.push_back(a);
        out.push_back(std::move(e));
    }
    return out;
}

// \All and \Flagged match nothing here, so a folder carrying only those can still get a role from
// its name in build_folder_tree.
std::optional<FolderRole> role_from_attributes(const std::vector<std::string>& attributes) {
    for (const auto& a : attributes) {
        if (ascii::iequals(a, "\\Sent")) return FolderRole::Sent;
        if (ascii::iequals(a, "\\Drafts")) return FolderRole::Drafts;
        if (ascii::iequals(a, "\\Trash")) return FolderRole::Trash;
        if (ascii::iequals(a, "\\Junk") || ascii::iequals(a, "\\Spam")) return FolderRole::Junk;
        if (ascii::iequals(a, "\\Archive")) return FolderRole::Archive;
    }
    return std::nullopt;
}

// The prefix is left out of the display name but kept in the parent, which must equal a full path.
// With prefix "INBOX." and delimiter ".", "INBOX.Work.2024" gives "2024" and "INBOX.Work", while
// "INBOX.Work" gives "Work" and no parent.
std::pair<std::string, std::optional<std::string>> split_folder_path(std::string_view path,
                                                                     const std::optional<std::string>& delimiter,
                                                                     std::string_view prefix) {
    if (is_inbox(path)) return {std::string(path), std::nullopt};
    if (!delimiter || delimiter->empty()) return {std::string(path), std::nullopt};
    size_t cut = 0;
    if (!prefix.empty() && path.size() > prefix.size() && ascii_istarts_with(path, prefix)) cut = prefix.size();
    std::string_view remainder = path.substr(cut);
    auto at = remainder.rfind(*delimiter);
    if (at == std::string_view::npos) return {std::string(remainder), std::nullopt};
    return {std::string(remainder.substr(at + delimiter->size())), std::string(path.substr(0, cut + at))};
}

std::vector<Folder> build_folder_tree(std::vector<ListEntry> entries, const NamespaceInfo& ns) {
    std::vector<Folder> list;
    std::vector<std::optional<FolderRole>> special;
    std::set<std::string> names;
    for (auto& e : entries) {
        // The first reply for a name wins; later ones are ignored along with their attributes.
        if (!names.insert(e.name).second) continue;
        Folder f;
        f.delimiter = e.delimiter ? e.delimiter : ns.delimiter;
        auto [display, parent] = split_folder_path(e.name, f.delimiter, ns.prefix);
        f.name = std::move(display);
        f.parent = std::move(parent);
        f.selectable = std::none_of(e.attributes.begin(), e.attributes.end(), [](const std::string& a) {
            return ascii::iequals(a, "\\Noselect") || ascii::iequals(a, "\\NonExistent");
        });
        // special runs parallel to list by index, so each entry kept must add exactly one element
        // to both.
        special.push_back(role_from_attributes(e.attributes));
        if (is_inbox(e.name)) f.role = FolderRole::Inbox;
        // Moved only now, because the split and the INBOX test above still read e.name.
        f.path = std::move(e.name);
        list.push_back(std::move(f));
    }

    std::set<FolderRole> taken;
    for (size_t i = 0; i < list.size(); ++i) {
        auto& f = list[i];
        if (!f.selectable || f.role || !special[i]) continue;
        // The first folder in reply order gets the role. A later one with the same attribute goes
        // on to the name pass and may get a different role there.
        if (taken.insert(*special[i]).second) f.role = special[i];
    }

    static const std::pair<std::string_view, FolderRole> kNames[] = {
        {"sent", FolderRole::Sent},          {"sent mail", FolderRole::Sent},
        {"sent items", FolderRole::Sent},    {"sent messages", FolderRole::Sent},
        {"draft", FolderRole::Drafts},       {"drafts", FolderRole::Drafts},
        {"trash", FolderRole::Trash},        {"bin", FolderRole::Trash},
        {"deleted items", FolderRole::Trash}, {"deleted messages", FolderRole::Trash},
        {"junk", FolderRole::Junk},          {"spam", FolderRole::Junk},
        {"bulk mail", FolderRole::Junk},     {"junk email", FolderRole::Junk},
        {"junk e-mail", FolderRole::Junk},   {"archive", FolderRole::Archive},
        {"archives", FolderRole::Archive},   {"snoozed", FolderRole::Snoozed},
    };
    for (auto& f : list) {
        if (!f.selectable || f.role) continue;
        std::optional<std::string> candidate;
        // Only top-level folders and direct children of INBOX are matched by name: "INBOX.Sent"
        // offers "Sent", but "INBOX.Work.Sent" offers nothing.
        if (!f.parent) {
            candidate = f.name;
        } else if (is_inbox(*f.parent) && f.delimiter) {
            std::string lead = "INBOX" + *f.delimiter;
            if (ascii_istarts_with(f.path, lead)) {
                std::string rest = f.path.substr(lead.size());
                if (f.delimiter->empty() || rest.find(*f.delimiter) == std::string::npos) candidate = rest;
            }
        }
        if (!candidate) continue;
        std::string key = unicode_lower(unicode::trim_white_space(*candidate));
        for (const auto& [n, role] : kNames) {
            if (key != n) continue;
            // A role already given by attribute or to an earlier name is not given again, so "Sent
            // Items" stays an ordinary folder when another one carries \Sent.
            if (taken.insert(role).second) f.role = role;
            break;
        }
    }

    std::set<std::string> paths;
    for (const auto& f : list) paths.insert(f.path);
    // list grows inside the loop and its size is read again each round, so added parents get their
    // own parents: "A/B/C" alone adds "A/B", then "A". Indexes are used because push_back may move
    // the elements.
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].parent || paths.count(*list[i].parent)) continue;
        Folder p;
        p.path = *list[i].parent;
        p.delimiter = list[i].delimiter;
        auto [display, parent] = split_folder_path(p.path, p.delimiter, ns.prefix);
        p.name = std::move(display);
        p.parent = std::move(parent);
        p.selectable = false;
        // Recorded at once so that a sibling with the same missing parent does not add it twice.
        paths.insert(p.path);
        list.push_back(std::move(p));
    }

    if (list.size() <= 1) return list;
    std::map<std::string, std::optional<FolderRole>> role_of;
    std::map<std::string, std::optional<std::string>> parent_of;
    for (const auto& f : list) {
        role_of.emplace(f.path, f.role);
        parent_of.emplace(f.path, f.parent);
    }
    using Pair = std::pair<int, std::string>;
    // chain holds rank and lower-cased segment for each level from the root down. A chain that is
    // the beginning of another sorts before it, so a parent comes ahead of its children and a
    // subtree stays under its root.
    struct Key {
        int first_rank;
        std::vector<Pair> chain;
        size_t position;
    };
    std::vector<Key> keys;
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& f = list[i];
        std::vector<std::string> chain{f.path};
        std::optional<std::string> up = f.parent;
        // Bounds the chain at 65 paths, the folder included. Beyond that the outermost ancestors
        // are missing from the sort key.
        while (up && chain.size() <= kMaxFolderDepth) {
            chain.push_back(*up);
            auto it = parent_of.find(*up);
            if (it == parent_of.end()) break;
            up = it->second;
        }
        std::reverse(chain.begin(), chain.end());
        Key k{0, {}, i};
        for (const auto& p : chain) {
            auto it = role_of.find(p);
            int rank = it == role_of.end() ? 10 : role_rank(it->second);
            std::string seg = p;
            if (!is_inbox(p) && f.delimiter && !f.delimiter->empty()) {
                auto at = p.rfind(*f.delimiter);
                if (at != std::string::npos) seg = p.substr(at + f.delimiter->size());
            }
            // INBOX gives (0, "inbox") and "INBOX/Work" adds (10, "work"), which places it after
            // INBOX but before Junk with its rank of 1.
            k.chain.emplace_back(rank, unicode_lower(seg));
        }
        k.first_rank = k.chain.front().first;
        keys.push_back(std::move(k));
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        // std::sort is not stable, so position settles ties, such as "Work" and "work", by list
        // order.
        return std::tie(a.first_rank, a.chain, a.position) < std::tie(b.first_rank, b.chain, b.position);
    });
    std::vector<Folder> out;
    out.reserve(list.size());
    // Each position occurs in one key only, so no folder is moved from twice.
    for (const auto& k : keys) out.push_back(std::move(list[k.position]));
    return out;
}

}  // namespace folders
}  // namespace pevo_core::imap
