#include <gtest/gtest.h>

#include "app/files/picked.h"

using namespace ovelta_lib;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const files::PickedTime t0 = files::PickedTime() + 100000s;

files::PickedPath picked(const std::string& raw) { return {files::path_text(raw), fs::path(raw)}; }

}  // namespace

TEST(PickedMailFiles, SixHundredSecondsStillCountOneNanosecondMoreDoesNot) {
    state::PickedMailFiles reg;
    files::remember_picked(reg, {picked("/m/a.mbox")}, t0);
    EXPECT_TRUE(files::check_picked(reg, {"/m/a.mbox"}, t0 + 600s));
    // The check does not renew the time.
    EXPECT_FALSE(files::check_picked(reg, {"/m/a.mbox"}, t0 + 600s + 1ns));
    // Once expired it is gone, also for a later reading that would not count.
    EXPECT_FALSE(files::check_picked(reg, {"/m/a.mbox"}, t0));
}

TEST(PickedMailFiles, PickingAgainRenewsAndAReadingBeforeThePickCountsAsNoTime) {
    state::PickedMailFiles reg;
    files::remember_picked(reg, {picked("/m/a.mbox")}, t0);
    files::remember_picked(reg, {picked("/m/a.mbox")}, t0 + 500s);
    EXPECT_TRUE(files::check_picked(reg, {"/m/a.mbox"}, t0 + 1100s));
    EXPECT_TRUE(files::check_picked(reg, {"/m/a.mbox"}, t0));
}

TEST(PickedMailFiles, EveryRequestedTextMustBePickedExactly) {
    state::PickedMailFiles reg;
    files::remember_picked(reg, {picked("/m/a.mbox"), picked("/m/b.eml")}, t0);
    EXPECT_TRUE(files::check_picked(reg, {"/m/b.eml", "/m/a.mbox"}, t0));
    for (const char* other : {"/m/A.mbox", "/m/a.mbox/", "/m/./a.mbox", "/m/c.eml"})
        EXPECT_FALSE(files::check_picked(reg, {"/m/a.mbox", other}, t0)) << other;
}

TEST(PickedMailFiles, ARememberWithNoPathsStillForgetsExpiredOnes) {
    state::PickedMailFiles reg;
    files::remember_picked(reg, {picked("/m/a.mbox")}, t0);
    files::remember_picked(reg, {}, t0 + 601s);
    EXPECT_TRUE(reg.picked.empty());
}

TEST(PickedMailFiles, AForgottenPathMustBePickedAgain) {
    state::PickedMailFiles reg;
    files::remember_picked(reg, {picked("/m/a.mbox"), picked("/m/b.mbox")}, t0);
    files::forget_picked(reg, {"/m/a.mbox"}, t0 + 1s);
    EXPECT_FALSE(files::check_picked(reg, {"/m/a.mbox"}, t0 + 1s));
    EXPECT_TRUE(files::check_picked(reg, {"/m/b.mbox"}, t0 + 1s));
}

// Two files whose names differ on disk but not as text: the registry keeps
// the bytes of the one chosen, and the check hands those back.
TEST(PickedMailFiles, ANameThatIsNotUtf8KeepsItsOwnBytes) {
    state::PickedMailFiles reg;
    std::string invalid = "/m/a\xff.mbox";
    std::string replaced = "/m/a\xef\xbf\xbd.mbox";
    ASSERT_EQ(files::path_text(invalid), replaced);
    files::remember_picked(reg, {picked(invalid)}, t0);
    auto got = files::check_picked(reg, {replaced}, t0);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[0].second.native(), invalid);
}

TEST(PickedMailFiles, DialogEntriesBecomeLocalPathsOrNothing) {
    struct Case {
        const char* entry;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"/home/u/in box.mbox", "/home/u/in box.mbox"},
        {"file:///home/u/in%20box.mbox", "/home/u/in box.mbox"},
        {"file://localhost/home/u/a%FF.mbox", "/home/u/a\xff.mbox"},
        {"FILE://LocalHost/x.eml", "/x.eml"},
        {"file://other.host/x.eml", std::nullopt},
        {"file://", std::nullopt},
        {"https://localhost/x.eml", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = files::local_path_of(c.entry);
        if (!c.path) {
            EXPECT_FALSE(got) << c.entry;
            continue;
        }
        ASSERT_TRUE(got) << c.entry;
        EXPECT_EQ(got->native(), *c.path) << c.entry;
    }
}
