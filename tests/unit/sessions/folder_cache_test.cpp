// The folder cache when listings overlap: what the newest question to the
// server saw is kept, whatever order the answers come in.
#include "app/state/folder_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ovelta_lib::state;
using pevo_core::imap::Folder;

namespace {

std::vector<Folder> tree(std::vector<std::string> paths) {
    std::vector<Folder> out;
    for (auto& p : paths) {
        Folder f;
        f.path = p;
        out.push_back(f);
    }
    return out;
}

// Returns "(none)" when there is no entry, which keeps a missing entry apart from a cached but
// empty list.
std::vector<std::string> cached_paths(AppState& state) {
    std::vector<std::string> out;
    if (auto list = cached_folders(state, "acc")) {
        for (auto& f : *list) out.push_back(f.path);
    } else {
        out.push_back("(none)");
    }
    return out;
}

}  // namespace

// Both tickets are taken before either answer arrives, as when two listings overlap. The ticket,
// not the time of arrival, decides which tree stays.
TEST(FolderCache, AnOlderListingThatEndsLastNeverPutsItsTreeBack) {
    struct Case {
        const char* what;
        bool drop_between;  // the entry is dropped after the first question and before the second
        bool newer_first;   // the second question's answer arrives first
        std::vector<std::string> expected;
    };
    // The same tree is expected in every row: neither the order of answers nor a drop between the
    // questions may change the outcome.
    const std::vector<Case> cases = {
        {"answers in order", false, false, {"INBOX", "INBOX.New"}},
        {"the newer answer first", false, true, {"INBOX", "INBOX.New"}},
        {"a drop between, answers in order", true, false, {"INBOX", "INBOX.New"}},
        {"a drop between, the newer answer first", true, true, {"INBOX", "INBOX.New"}},
    };
    for (const auto& c : cases) {
        AppState state;
        // A ticket has to be taken when the question is asked; taken on arrival, it would make a
        // late old answer look new.
        uint64_t older = folder_listing_ticket(state);
        if (c.drop_between) forget_folders(state, "acc");
        uint64_t newer = folder_listing_ticket(state);
        auto answer_older = [&] { remember_folders(state, "acc", tree({"INBOX"}), older); };
        auto answer_newer = [&] { remember_folders(state, "acc", tree({"INBOX", "INBOX.New"}), newer); };
        if (c.newer_first) {
            answer_newer();
            answer_older();
        } else {
            answer_older();
            answer_newer();
        }
        EXPECT_EQ(cached_paths(state), c.expected) << c.what;
    }
}

// The drop has to outlast the entry it removes. An empty cache alone would accept the late listing
// and bring back folders from before the drop.
TEST(FolderCache, AListingAskedBeforeADropStaysOutAndOneAskedAfterGoesIn) {
    AppState state;
    remember_folders(state, "acc", tree({"INBOX"}));
    uint64_t before = folder_listing_ticket(state);
    forget_folders(state, "acc");
    remember_folders(state, "acc", tree({"INBOX", "INBOX.Old"}), before);
    EXPECT_EQ(cached_paths(state), std::vector<std::string>{"(none)"}) << "what was asked before the drop";
    // This ticket is taken after the drop, so its listing is accepted, although the one before it
    // was refused.
    uint64_t after = folder_listing_ticket(state);
    remember_folders(state, "acc", tree({"INBOX", "INBOX.Now"}), after);
    EXPECT_EQ(cached_paths(state), (std::vector<std::string>{"INBOX", "INBOX.Now"}));
    // Asking for another account finds nothing, even though "acc" has an entry by now.
    EXPECT_FALSE(cached_folders(state, "other")) << "accounts are apart";
}
