// The saving helpers: the mark's value, the attribute on disk, the dialog path.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <fstream>
#include <future>
#include <regex>

#include "app/files/saving.h"
#include "platform/quarantine.h"
#include "tests/unit/compose_cmd/fake_shell.h"

namespace fs = std::filesystem;

namespace {

std::string attribute(const fs::path& p) {
    char buf[256];
    ssize_t n = ::lgetxattr(p.c_str(), ostrel_platform::quarantine::kAttributeName, buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(QuarantineValue, Format) {
    auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    EXPECT_EQ(ovelta_lib::saving::quarantine_value(at, "u-u-i-d"), "0083;6553f100;Ostrel Mail;u-u-i-d");
    auto before = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
    EXPECT_EQ(ovelta_lib::saving::quarantine_value(before, "x"), "0083;0;Ostrel Mail;x");
}

class Saving : public compose_test::AppFixture {
protected:
    ovelta_lib::CommandResult<ovelta_lib::saving::Saved> save(std::string name, std::string bytes) {
        auto f = std::async(std::launch::async, [&] {
            std::promise<ovelta_lib::CommandResult<ovelta_lib::saving::Saved>> p;
            auto done = p.get_future();
            boost::asio::co_spawn(
                app_->runtime->io(),
                [&]() -> boost::asio::awaitable<void> {
                    p.set_value(co_await ovelta_lib::saving::save_bytes_to_chosen_file(*app_, name, bytes));
                },
                boost::asio::detached);
            return done.get();
        });
        return f.get();
    }
};

TEST_F(Saving, WritesMarksReplacesAndCancels) {
    fs::path target = dir_ / "saved.txt";
    std::ofstream(target) << "old content that is longer";
    shell_->save_answers.push_back(std::optional<fs::path>(target));
    ASSERT_EQ(save("saved.txt", "new").value(), ovelta_lib::saving::Saved::Written);
    EXPECT_EQ(slurp(target), "new");
    std::string first = attribute(target);
    EXPECT_TRUE(std::regex_match(first, std::regex("0083;[0-9a-f]+;Ostrel Mail;[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                   "[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << first;
    shell_->save_answers.push_back(std::optional<fs::path>(target));
    ASSERT_TRUE(save("saved.txt", "again"));
    EXPECT_NE(attribute(target), first) << "every marking has its own event id";

    // Cancelled: nothing written, success, and told apart from a written file.
    shell_->save_answers.push_back(std::optional<fs::path>());
    EXPECT_EQ(save("other.txt", "x").value(), ovelta_lib::saving::Saved::Cancelled);
    EXPECT_FALSE(fs::exists(dir_ / "other.txt"));

    // The dialog fails: "app" with its text; a path that cannot be written: "io".
    shell_->save_answers.push_back(ovelta_lib::shell_error("no display"));
    auto failed = save("x", "y");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (ovelta_lib::CommandError{"app", "no display"}));
    shell_->save_answers.push_back(std::optional<fs::path>(dir_ / "missing" / "x"));
    failed = save("x", "y");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "io");
    EXPECT_EQ(failed.error().message, "No such file or directory");
}

TEST(QuarantineMark, LinkIsNotFollowedAndFailureIsOnlyLogged) {
    char tmpl[] = "/tmp/ostrel-mark-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    std::ofstream(root / "target") << "x";
    fs::create_symlink(root / "target", root / "link");
    ovelta_lib::saving::mark_quarantined(root / "link");  // refused for a link in the user namespace
    EXPECT_EQ(attribute(root / "target"), "");
    ovelta_lib::saving::mark_quarantined(root / "gone");  // logs, returns
    EXPECT_EQ(ostrel_platform::quarantine::set_attribute(std::string("a\0b", 3), "v"),
              std::make_error_code(std::errc::invalid_argument));
    fs::remove_all(root);
}
