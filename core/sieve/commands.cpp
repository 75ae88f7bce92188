// The ManageSieve commands of RFC 5804 section 2 that the program sends once
// a session stands, each one exchange under the session's command limit.
#include "core/sieve/client.h"

#include "core/sieve/script.h"
#include "core/unicode.h"

#include <fmt/format.h>

namespace pevo_core::sieve {

using boost::asio::awaitable;

awaitable<Result<std::vector<SieveScriptEntry>>> sieve_list_scripts(SieveSession& s) {
    auto r = co_await sieve_run_command(s, "LISTSCRIPTS\r\n");
    if (!r) co_return fail(std::move(r).error());
    std::vector<SieveScriptEntry> out;
    // A data line that script_entry_from_line cannot turn into an entry is skipped, so one odd
    // line does not fail the whole list.
    for (const auto& line : r->lines)
        if (auto e = script_entry_from_line(line)) out.push_back(std::move(*e));
    co_return out;
}

awaitable<Result<std::string>> sieve_get_script(SieveSession& s, std::string name) {
    auto q = quote_script_name(name);
    if (!q) co_return fail(std::move(q).error());
    auto r = co_await sieve_run_command(s, "GETSCRIPT " + *q + "\r\n");
    if (!r) co_return fail(std::move(r).error());
    // The script is the first token of the first data line, and both levels are checked before
    // they are indexed. An empty script still counts as a string token, so it comes back as "" and
    // not as this error.
    if (r->lines.empty() || r->lines[0].empty() || r->lines[0][0].kind != SieveToken::String)
        co_return fail(protocol_error("the server sent no script text"));
    co_return std::move(r->lines[0][0].text);
}

awaitable<Result<void>> sieve_put_script(SieveSession& s, std::string name, std::string script) {
    auto q = quote_script_name(name);
    if (!q) co_return fail(std::move(q).error());
    // The builder's result is sent as it stands, with no line end added here, unlike the commands
    // built by hand. If it fails, nothing has been sent yet.
    auto cmd = script_literal_command("PUTSCRIPT " + *q, script);
    if (!cmd) co_return fail(std::move(cmd).error());
    auto r = co_await sieve_run_command(s, *cmd);
    if (!r) co_return fail(std::move(r).error());
    co_return ok();
}

awaitable<Result<void>> sieve_check_script(SieveSession& s, std::string script) {
    auto cmd = script_literal_command("CHECKSCRIPT", script);
    if (!cmd) co_return fail(std::move(cmd).error());
    auto r = co_await sieve_run_command(s, *cmd);
    if (!r) co_return fail(std::move(r).error());
    co_return ok();
}

awaitable<Result<void>> sieve_set_active(SieveSession& s, std::string name) {
    // An empty name is a request of its own: SETACTIVE "" leaves the account with no active
    // script. It is set here, so quote_script_name sees only real names.
    std::string arg = "\"\"";
    if (!name.empty()) {
        auto q = quote_script_name(name);
        if (!q) co_return fail(std::move(q).error());
        arg = std::move(*q);
    }
    auto r = co_await sieve_run_command(s, "SETACTIVE " + arg + "\r\n");
    if (!r) co_return fail(std::move(r).error());
    co_return ok();
}

awaitable<Result<void>> sieve_delete_script(SieveSession& s, std::string name) {
    auto q = quote_script_name(name);
    if (!q) co_return fail(std::move(q).error());
    auto r = co_await sieve_run_command(s, "DELETESCRIPT " + *q + "\r\n");
    if (!r) co_return fail(std::move(r).error());
    co_return ok();
}

// The session is taken by value, so it ends with this call and cannot be used again. A failed
// LOGOUT is ignored and the stream is closed either way; an unusable session skips straight to the
// close.
awaitable<void> sieve_logout(SieveSession s) {
    if (!s.unusable) {
        auto r = co_await sieve_exchange(s, "LOGOUT\r\n");
        (void)r;
    }
    co_await s.stream.close(s.limits.close);
}

// A caller that already holds the text passes it in `current` and saves a GETSCRIPT. A caller must
// not overwrite or delete the script unless this returned success.
awaitable<Result<void>> sieve_preserve_foreign_script(SieveSession& s, std::optional<std::string> current) {
    if (!current) {
        auto got = co_await sieve_get_script(s, std::string(kOwnScriptName));
        if (!got) co_return fail(std::move(got).error());
        current = std::move(*got);
    }
    // Text with a rules line that parses counts as the app's own and needs no copy.
    if (parse_rules_line(*current)) co_return ok();
    if (unicode::trim_white_space(*current).empty()) co_return ok();
    // PUTSCRIPT replaces a script of the same name, so an earlier backup is lost and only the
    // latest foreign script is kept.
    auto put = co_await sieve_put_script(s, std::string(kBackupScriptName), std::move(*current));
    if (!put) {
        CoreError e = std::move(put).error();
        // Only protocol errors get the longer explanation; other kinds pass through unchanged, so
        // the caller can still tell them apart.
        if (e.kind() == ErrorKind::Protocol)
            co_return fail(protocol_error(fmt::format(
                "the existing \"{}\" script was not written by the app and could not be copied to \"{}\" first, so "
                "it was left unchanged: {}",
                kOwnScriptName, kBackupScriptName, e.text())));
        co_return fail(std::move(e));
    }
    co_return ok();
}

}  // namespace pevo_core::sieve
