#include "core/imap/client.h"
#include "core/imap/logs.h"

#include "core/base64.h"

#include "core/log.h"
#include "core/net_race.h"

#include <boost/asio/this_coro.hpp>

#include <chrono>

namespace pevo_core::imap {

using boost::asio::awaitable;

namespace {

awaitable<Result<void>> start_tls_sequence(ImapConnection& conn) {
    if (conn.capabilities.empty()) {
        auto caps = co_await request_capabilities(conn);
        if (!caps) co_return caps;
    }
    if (!conn.has_capability("STARTTLS")) {
        // Nothing but the greeting and CAPABILITY has crossed in the clear;
        // no credential ever does.
        co_return fail(tls_connect_error(conn.host + " does not offer STARTTLS"));
    }
    auto r = co_await run_command(conn, command_new("STARTTLS"));
    if (!r) co_return fail(std::move(r).error());
    if (r->completion.status != Status::Ok) {
        co_return fail(tls_error("STARTTLS refused: " + server_detail(r->completion.text)));
    }
    // Bytes sent before the handshake could be injected by anyone on the path
    // (RFC 3207 and RFC 7817 describe the attack): they are never read as responses.
    if (!conn.buffer.empty()) co_return fail(tls_error("unexpected data after STARTTLS"));
    auto upgraded = co_await conn.stream.start_tls(conn.limits);
    if (!upgraded) co_return upgraded;
    // A new connection over the TLS stream that keeps the tag counter: the
    // capabilities learned in the clear are not kept.
    conn.buffer.clear();
    conn.capabilities.clear();
    conn.literal_plus = false;
    conn.bye_text.reset();
    co_return ok();
}

// Capabilities after a successful login: the completion's code, then every
// untagged CAPABILITY (the last wins); nothing learned means asking.
awaitable<Result<void>> refresh_after_login(ImapConnection& conn, const CommandResult& result) {
    std::optional<std::vector<std::string>> caps;
    if (result.completion.code && result.completion.code->kind == CodeKind::Capability) {
        caps = capability_texts(result.completion.code->texts);
    }
    for (const auto& line : result.responses) {
        if (auto r = line.get(); r && r->kind == ImapResponse::Kind::Capability) caps = capability_texts(r->texts);
    }
    if (!caps) co_return co_await request_capabilities(conn);
    set_capabilities(conn, std::move(*caps));
    co_return ok();
}

Result<void> login_refused(const Completion& c) {
    auto code = response_code_name(c);
    std::string detail = server_detail(c.text);
    if (code == "UNAVAILABLE") return fail(network_error("server temporarily unavailable: " + detail));
    if (code == "PRIVACYREQUIRED") return fail(tls_error("the server requires TLS: " + detail));
    if (c.status == Status::Bad) return fail(protocol_error("login rejected: " + detail));
    return fail(auth_error(detail));
}

}  // namespace

awaitable<Result<void>> request_capabilities(ImapConnection& conn) {
    auto r = command_failed_error(co_await run_command(conn, command_new("CAPABILITY")), "CAPABILITY");
    if (!r) co_return fail(std::move(r).error());
    std::vector<std::string> caps;
    for (const auto& line : r->responses) {
        if (auto resp = line.get(); resp && resp->kind == ImapResponse::Kind::Capability) {
            auto texts = capability_texts(resp->texts);
            caps.insert(caps.end(), texts.begin(), texts.end());
        }
    }
    set_capabilities(conn, std::move(caps));
    co_return ok();
}

awaitable<Result<ImapConnection>> imap_connect(const Endpoint& endpoint, net::Limits limits) {
    if (auto policy = net::check_plaintext_host(endpoint); !policy) co_return fail(std::move(policy).error());
    auto stream = co_await net::connect_endpoint(endpoint, limits);
    if (!stream) co_return fail(std::move(stream).error());
    ImapConnection conn = new_connection(std::move(*stream), endpoint.host, limits);
    const bool starttls = endpoint.security == Security::StartTls;
    auto greeting = co_await read_greeting(conn, starttls);
    if (!greeting) co_return fail(std::move(greeting).error());
    if (starttls) {
        auto upgraded = co_await start_tls_sequence(conn);
        if (!upgraded) co_return fail(std::move(upgraded).error());
    }
    if (conn.capabilities.empty()) {
        auto caps = co_await request_capabilities(conn);
        if (!caps) co_return fail(std::move(caps).error());
    }
    co_return conn;
}

awaitable<Result<CommandResult>> authenticate_plain(ImapConnection& conn, const std::string& user,
                                                    const std::string& password) {
    std::string message;
    message.reserve(user.size() + password.size() + 2);
    message += '\0';
    message += user;
    message += '\0';
    message += password;
    const std::string encoded = base64::encode(message);

    auto tag = begin_command(conn);
    if (!tag) co_return fail(std::move(tag).error());
    if (conn_log()->should_log(spdlog::level::debug)) {
        conn_log()->debug("imap > {} AUTHENTICATE PLAIN host={}", *tag, conn.host);
    }
    if (conn.has_capability("SASL-IR")) {
        auto w = co_await write_with_deadline(conn, *tag + " AUTHENTICATE PLAIN " + encoded + "\r\n");
        if (!w) co_return fail(std::move(w).error());
        co_return co_await collect_until_tagged(conn, *tag);
    }
    auto w = co_await write_with_deadline(conn, *tag + " AUTHENTICATE PLAIN\r\n");
    if (!w) co_return fail(std::move(w).error());
    // Whatever the server sends before its "+" is held to the bound of a command.
    KeptResponses gathered;
    auto refused = co_await await_continuation(conn, *tag, gathered);
    if (!refused) co_return fail(std::move(refused).error());
    if (*refused) {
        CommandResult out{std::move(gathered.lines), std::move(**refused)};
        co_return out;
    }
    auto w2 = co_await write_with_deadline(conn, encoded + "\r\n");
    if (!w2) co_return fail(std::move(w2).error());
    co_return co_await collect_until_tagged(conn, *tag, std::move(gathered.lines));
}

awaitable<Result<void>> imap_login(ImapConnection& conn, const std::string& user, const std::string& password) {
    const bool login_disabled = conn.has_capability("LOGINDISABLED");
    const bool auth_plain = conn.has_capability("AUTH=PLAIN");
    Result<CommandResult> result = fail(protocol_error(""));
    if (login_disabled && !auth_plain) {
        co_return fail(tls_error("the server does not allow login on this connection"));
    }
    if (login_disabled) {
        result = co_await authenticate_plain(conn, user, password);
    } else {
        ImapCommand login = command_new("LOGIN ");
        push_string_arg(login, user);
        push_raw_text(login, " ");
        push_string_arg(login, password);
        result = co_await run_command(conn, login);
        if (result && result->completion.status == Status::Bad && auth_plain) {
            result = co_await authenticate_plain(conn, user, password);
        }
    }
    if (!result) co_return fail(std::move(result).error());
    if (result->completion.status != Status::Ok) co_return login_refused(result->completion);
    co_return co_await refresh_after_login(conn, *result);
}

awaitable<Result<ImapSession>> connect_and_login(const ServerSettings& settings, const std::string& password,
                                                 net::Limits limits) {
    auto conn = co_await imap_connect(settings.imap, limits);
    if (!conn) co_return fail(std::move(conn).error());
    auto login = co_await imap_login(*conn, settings.login, password);
    if (!login) {
        // Dropping the connection closes it.
        co_return fail(std::move(login).error());
    }
    co_return ImapSession(std::move(*conn));
}

awaitable<void> logout_and_close(ImapSession session) {
    ImapConnection& conn = session.conn;
    if (!conn.closed_reason && conn.pending == 0) {
        // Each read and write is also held to the LOGOUT limit, so the race
        // below never waits on a longer one.
        conn.limits.read = std::min(conn.limits.read, conn.limits.logout);
        conn.limits.write = std::min(conn.limits.write, conn.limits.logout);
        auto deadline = std::chrono::steady_clock::now() + conn.limits.logout;
        auto logout = [&conn]() -> awaitable<bool> {
            auto r = co_await run_command(conn, command_new("LOGOUT"));
            co_return r.has_value();
        };
        (void)co_await net::within(logout(), deadline, [] {});
    }
    co_await conn.stream.close(conn.limits.close);
}

}  // namespace pevo_core::imap
