// Every script of the tables through the Sieve compiler of the mail server the
// tests run against: the require list, the quoting and the tests must all be
// what a real implementation accepts.
#include "core/sieve/script.h"
#include "core/sieve/validate.h"

#include "tests/support/test_env.h"
#include "tests/unit/sieve/script_cases.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace pevo_core::sieve;
using namespace ostrel_test::sieve;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSievec = "/usr/bin/sievec";
constexpr const char* kIncluded = "team";

// A compiler configuration of its own: personal scripts, the included one among
// them, live in a temporary folder.
class Sievec : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kSievec)) GTEST_FAIL() << kSievec << " is missing (Debian package dovecot-sieve)";
        dir_ = fs::temp_directory_path() / ("ostrel-sievec-" + std::to_string(getpid()));
        fs::create_directories(dir_ / "sieve");
        std::ofstream(dir_ / "sieve" / (std::string(kIncluded) + ".sieve")) << "keep;\n";
        std::ofstream(dir_ / "sieve.conf") << "plugin {\n  sieve = file:" << (dir_ / "sieve").string()
                                           << ";active=" << (dir_ / "active.sieve").string() << "\n}\n";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Empty when the script compiles, else the compiler's output.
    std::string compile(const std::string& script) {
        fs::path file = dir_ / ("case-" + std::to_string(++count_) + ".sieve");
        std::ofstream(file, std::ios::binary) << script;
        std::string cmd = std::string(kSievec) + " -c '" + (dir_ / "sieve.conf").string() + "' '" + file.string() +
                          "' '" + (dir_ / "out.svbin").string() + "' 2>&1";
        std::string output;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return "could not run sievec";
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) output.append(buf, n);
        int status = pclose(p);
        if (status == 0) return "";
        return output.empty() ? "sievec failed" : output;
    }

    fs::path dir_;
    int count_ = 0;
};

TEST_F(Sievec, RefusesAScriptWithoutItsRequire) {
    EXPECT_NE(compile("fileinto \"x\";\n"), "");
}

TEST_F(Sievec, CompilesEveryGoldenScript) {
    for (const auto& c : golden_cases()) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> included;
        if (c.included) included = kIncluded;
        std::string script = render_sieve_script(c.doc, c.address, included);
        EXPECT_EQ(compile(script), "") << script;
    }
}

TEST_F(Sievec, CompilesScriptsOfRandomValidDocuments) {
    std::mt19937 rng(2026);
    for (int i = 0; i < 40; ++i) {
        MailRules doc = random_valid_document(rng, true);
        ASSERT_TRUE(validate_rules(doc));
        // Every rule and the reply switched on, so that the compiler sees all of it.
        doc.auto_reply.enabled = true;
        doc.auto_reply.days = 1 + doc.auto_reply.days % 30;
        if (doc.auto_reply.zone == "UTC") doc.auto_reply.zone.reset();
        for (auto& r : doc.rules) r.enabled = true;
        ASSERT_TRUE(validate_rules(doc));
        std::string script = render_sieve_script(doc, "me@example.com", i % 2 ? std::optional<std::string>(kIncluded)
                                                                               : std::nullopt);
        EXPECT_EQ(compile(script), "") << script;
    }
}

}  // namespace
