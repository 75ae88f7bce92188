/*
 * Checks the way from LIST replies to an ordered folder tree. Replies, parsed or as raw bytes,
 * yield a name, attributes and a delimiter. The tree builder splits each name into leaf and parent
 * under the namespace prefix, assigns roles by attribute or well-known name, adds missing parents
 * and sorts. The tree tests start from entries made by entry(), so they do not depend on how
 * replies are read.
 */
#include "core/imap/folders.h"

#include <gtest/gtest.h>

using namespace pevo_core;
using namespace pevo_core::imap;
using namespace pevo_core::imap::folders;

namespace {

ListEntry entry(std::string name, std::vector<std::string> attrs = {}, std::optional<std::string> delim = "/") {
    return ListEntry{std::move(name), std::move(attrs), std::move(delim)};
}

std::vector<std::string> paths(const std::vector<Folder>& fs) {
    std::vector<std::string> out;
    for (auto& f : fs) out.push_back(f.path);
    return out;
}

// The reference points into fs, so the vector must outlive it; the tests keep each tree in a named
// variable for that.
const Folder& by_path(const std::vector<Folder>& fs, std::string_view p) {
    for (auto& f : fs)
        if (f.path == p) return f;
    // Static because a reference to it is returned: a missing folder is reported as a failure and
    // the test can go on reading valid memory.
    static Folder none;
    ADD_FAILURE() << "no folder " << p;
    return none;
}

}  // namespace

TEST(ListReplies, ParsedAndRaw) {
    std::vector<ImapLine> lines;
    auto p = parse_response("* LIST (\\HasNoChildren \\Sent) \"/\" \"Entw&APw-rfe\"\r\n");
    ASSERT_TRUE(p);
    lines.push_back(ImapLine::parsed(std::move(p->response)));
    lines.push_back(ImapLine::raw_bytes("* LIST (\\Noselect  \\X) NIL Plain\r\n"));
    lines.push_back(ImapLine::raw_bytes("* LIST () / bad\r\n"));
    lines.push_back(ImapLine::raw_bytes("* LIST () \"/\" \"a\\\"b\"\r\n"));
    lines.push_back(ImapLine::raw_bytes("* XLIST () \"/\" {5}\r\nx y z\r\n"));
    lines.push_back(ImapLine::raw_bytes("* LIST (\\X \"/\" nope\r\n"));
    lines.push_back(ImapLine::raw_bytes("* list () \"/\" lower\r\n"));
    lines.push_back(ImapLine::raw_bytes("* LIST () \"/\" \"open\r\n"));
    auto es = parse_list_fallback(lines);
    // Eight lines give four entries. Skipped are the delimiter without quotes, the attribute list
    // that never closes, the lower-case "list", and the name whose quote never closes.
    ASSERT_EQ(es.size(), 4u);
    EXPECT_EQ(es[0], entry("Entw\xc3\xbc" "rfe", {"\\HasNoChildren", "\\Sent"}));
    // A NIL delimiter becomes nullopt, and the double space between the attributes adds no empty
    // one.
    EXPECT_EQ(es[1], entry("Plain", {"\\Noselect", "\\X"}, std::nullopt));
    EXPECT_EQ(es[2].name, "a\"b");
    EXPECT_EQ(es[3].name, "x y z");
}

TEST(ListReplies, StringTokens) {
    // A quoted string needs its closing quote and loses its escapes. A literal takes exactly the
    // announced number of bytes: {3} before "abcd" gives "abc", and {4} before "abc" gives
    // nothing. The line break after the brace may be CRLF, LF or absent, and a length too large
    // for a number is refused.
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"\"abc\" rest", "abc"}, {"\"a\\\\b\"", "a\\b"}, {"\"abc", std::nullopt}, {"\"ab\\", std::nullopt},
        {"{3}\r\nabcd", "abc"},  {"{+3++}\nabc", "abc"}, {"{3}abc", "abc"},     {"{4}\r\nabc", std::nullopt},
        {"{}\r\n", std::nullopt}, {"{x}\r\n", std::nullopt}, {"{99999999999999999999}", std::nullopt},
        {"abc", std::nullopt},   {"", std::nullopt},
    };
    for (const auto& c : cases) {
        size_t pos = 0;
        EXPECT_EQ(read_string_token(c.in, pos), c.out) << c.in;
    }
    size_t pos = 0;
    // Two layers again: the outer value says a token was read, the inner one is empty for NIL. The
    // position stops at 3, leaving the X for the caller.
    auto nil = read_nil_or_string("nIlX", pos);
    ASSERT_TRUE(nil);
    EXPECT_FALSE(*nil);
    EXPECT_EQ(pos, 3u);
}

TEST(FolderPaths, Split) {
    using R = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(split_folder_path("inbox", ".", "INBOX."), (R{"inbox", std::nullopt}));
    // The namespace prefix is taken off before splitting, so Sent is at the top level.
    EXPECT_EQ(split_folder_path("INBOX.Sent", ".", "INBOX."), (R{"Sent", std::nullopt}));
    // The parent is given as a full path with the prefix, so it can be matched against another
    // folder's path.
    EXPECT_EQ(split_folder_path("INBOX.Sent.2024", ".", "INBOX."), (R{"2024", "INBOX.Sent"}));
    // Without a prefix INBOX is an ordinary parent.
    EXPECT_EQ(split_folder_path("INBOX.Trash", ".", ""), (R{"Trash", "INBOX"}));
    EXPECT_EQ(split_folder_path("A/B", std::nullopt, ""), (R{"A/B", std::nullopt}));
    // An empty delimiter counts as none; the name stays whole.
    EXPECT_EQ(split_folder_path("A/B", std::string(), ""), (R{"A/B", std::nullopt}));
}

TEST(FolderTree, RolesAndInbox) {
    auto fs = build_folder_tree({entry("INBOX"), entry("inbox", {"\\Noselect"}), entry("Inbox")}, {});
    // INBOX is recognised in any case, and even \Noselect does not take the role away.
    for (auto& f : fs) EXPECT_EQ(f.role, FolderRole::Inbox) << f.path;
    EXPECT_EQ(by_path(fs, "Inbox").name, "Inbox");

    auto two = build_folder_tree({entry("S1", {"\\Sent"}), entry("S2", {"\\Sent"}), entry("T", {"\\Noselect", "\\Trash"}),
                                  entry("Deleted Items"), entry("Trash"), entry("Papierkorb", {"\\Trash"})},
                                 {});
    EXPECT_EQ(by_path(two, "S1").role, FolderRole::Sent);
    // A role goes to one folder only, and S1 came first.
    EXPECT_EQ(by_path(two, "S2").role, std::nullopt);
    // T cannot be selected, so its \Trash attribute is passed over and the role stays free for
    // Papierkorb.
    EXPECT_EQ(by_path(two, "T").role, std::nullopt);
    EXPECT_EQ(by_path(two, "Papierkorb").role, FolderRole::Trash);
    // An attribute outranks a name: Papierkorb holds the role, so Trash and Deleted Items get none
    // although they are listed earlier.
    EXPECT_EQ(by_path(two, "Trash").role, std::nullopt);
    EXPECT_EQ(by_path(two, "Deleted Items").role, std::nullopt);

    auto names = build_folder_tree({entry(" Sent Items "), entry("Other/Sent"), entry("INBOX/Drafts"),
                                    entry("INBOX/Archive/Old"), entry("INBOX"), entry("JUNK E-MAIL"), entry("Snoozed")},
                                   {});
    // Names are compared without outer spaces and without regard to case, but the path keeps its
    // spaces.
    EXPECT_EQ(by_path(names, " Sent Items ").role, FolderRole::Sent);
    // A well-known name counts at the top level or directly below INBOX, not below another folder.
    EXPECT_EQ(by_path(names, "Other/Sent").role, std::nullopt);
    EXPECT_EQ(by_path(names, "INBOX/Drafts").role, FolderRole::Drafts);
    EXPECT_EQ(by_path(names, "INBOX/Archive/Old").role, std::nullopt);
    EXPECT_EQ(by_path(names, "JUNK E-MAIL").role, FolderRole::Junk);
    EXPECT_EQ(by_path(names, "Snoozed").role, FolderRole::Snoozed);
}

TEST(FolderTree, PrefixNamespace) {
    NamespaceInfo ns{"INBOX.", "."};
    auto fs = build_folder_tree({entry("INBOX", {}, "."), entry("INBOX.Sent", {}, "."), entry("INBOX.Sent.2024", {}, ".")},
                                ns);
    EXPECT_EQ(paths(fs), (std::vector<std::string>{"INBOX", "INBOX.Sent", "INBOX.Sent.2024"}));
    auto& sent = by_path(fs, "INBOX.Sent");
    EXPECT_EQ(sent.name, "Sent");
    EXPECT_EQ(sent.parent, std::nullopt);
    EXPECT_EQ(sent.role, FolderRole::Sent);
    EXPECT_EQ(by_path(fs, "INBOX.Sent.2024").parent, "INBOX.Sent");

    NamespaceInfo flat{"", "."};
    // The second entry has no delimiter of its own. It comes out with the namespace's ".", and is
    // split by it into INBOX and Trash.
    auto gs = build_folder_tree({entry("INBOX", {}, "."), entry("INBOX.Trash", {}, std::nullopt)}, flat);
    EXPECT_EQ(by_path(gs, "INBOX.Trash").parent, "INBOX");
    EXPECT_EQ(by_path(gs, "INBOX.Trash").delimiter, ".");
    EXPECT_EQ(by_path(gs, "INBOX.Trash").role, FolderRole::Trash);
}

TEST(FolderTree, PlaceholdersAndOrder) {
    auto fs = build_folder_tree({entry("A/B/C")}, {});
    // One entry gives three folders: the missing parents A and A/B are added as placeholders that
    // cannot be selected, so each parent path leads to a folder.
    EXPECT_EQ(paths(fs), (std::vector<std::string>{"A", "A/B", "A/B/C"}));
    EXPECT_FALSE(by_path(fs, "A").selectable);
    EXPECT_EQ(by_path(fs, "A/B").parent, "A");
    EXPECT_EQ(by_path(fs, "A").role, std::nullopt);

    auto order = build_folder_tree({entry("Zeta"), entry("Junk"), entry("alpha"), entry("Sent"), entry("INBOX"),
                                    entry("INBOX/Receipts"), entry("Zeta"), entry("Drafts"), entry("Trash"),
                                    entry("Archive"), entry("Snoozed")},
                                   {});
    // INBOX comes first with its child, then the folders with roles in a fixed sequence, then the
    // rest by name without regard to case: alpha before Zeta, where byte order would reverse them.
    // The eleven entries give ten folders because the second Zeta is dropped.
    EXPECT_EQ(paths(order), (std::vector<std::string>{"INBOX", "INBOX/Receipts", "Junk", "Drafts", "Sent", "Trash",
                                                      "Archive", "Snoozed", "alpha", "Zeta"}));
}
