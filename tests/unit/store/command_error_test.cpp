/*
 * Checks how failures from the core, the keychain and the file system become a CommandError with a
 * code and a message, and what its JSON answer contains. Core errors are also converted back,
 * which must restore the kind they started with.
 */
#include <gtest/gtest.h>

#include "app/base/command_error.h"
#include "app/store/secrets.h"

using namespace ovelta_lib;
using pevo_core::CoreError;
using pevo_core::ErrorKind;

TEST(CommandError, CoreKindsMapToCodesWithTheBareText) {
    const std::pair<ErrorKind, const char*> table[] = {
        {ErrorKind::Auth, "auth"},         {ErrorKind::Tls, "tls"},       {ErrorKind::TlsConnect, "tls"},
        {ErrorKind::Network, "network"},   {ErrorKind::Protocol, "protocol"}, {ErrorKind::NotFound, "notFound"},
        {ErrorKind::Smtp, "smtp"},         {ErrorKind::Parse, "parse"},   {ErrorKind::KeywordsFull, "keywordsFull"},
        {ErrorKind::BadArgument, "badRequest"},
    };
    // Tls and TlsConnect both give "tls", so the way back at the end of the loop cannot rely on
    // the code alone; it needs the kind kept beside it.
    for (auto [kind, code] : table) {
        auto e = command_error_from_core(CoreError(kind, "CAPABILITY failed: no details"));
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.message, "CAPABILITY failed: no details") << "no display prefix";
        EXPECT_EQ(e.kind, kind);
        EXPECT_EQ(command_error_to_json(e).dump(),
                  R"({"code":")" + std::string(code) + R"(","message":"CAPABILITY failed: no details"})")
            << "the kind stays out of the answer";
        // Work that reports in core terms gets the same error back, whichever
        // kinds share a code or have none of their own to read back.
        EXPECT_EQ(core_error_from_command(e), CoreError(kind, "CAPABILITY failed: no details")) << code;
    }
    EXPECT_EQ(command_error_from_core(CoreError(ErrorKind::Network, "")),
              (CommandError{"network", "", ErrorKind::Network}));
}

TEST(CommandError, JsonHasCodeThenMessageOnly) {
    auto j = command_error_to_json(command_error_from_texts("io", "x"));
    EXPECT_EQ(j.dump(), R"({"code":"io","message":"x"})");
    auto k = command_error_to_json(command_error_new("parse", "a \"q\" \\ \n \xD8\xB9"));
    // Parsing the dump before comparing checks that quotes, backslash, newline and UTF-8 survive,
    // without fixing how they are escaped.
    EXPECT_EQ(nlohmann::json::parse(k.dump())["message"], "a \"q\" \\ \n \xD8\xB9");
}

TEST(CommandError, KeychainAndFileSystemFailures) {
    // The flag decides: with true the keychain's own text is dropped for a fixed message under
    // "auth", with false it is kept under "keychain".
    EXPECT_EQ(secrets::command_error_from_keychain({"whatever", true}),
              (CommandError{"auth", "No saved password for this account"}));
    EXPECT_EQ(secrets::command_error_from_keychain({"locked", false}), (CommandError{"keychain", "locked"}));
    auto io = command_error_from_io(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(io.code, "io");
    EXPECT_EQ(io.message, "No such file or directory");
}
