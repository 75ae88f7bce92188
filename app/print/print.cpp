#include "app/print/print.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>

#include "app/files/dialog_texts.h"
#include "app/store/store.h"
#include "core/ascii.h"
#include "core/log.h"

namespace ovelta_lib::print {

namespace {

constexpr std::chrono::milliseconds kDialogDelay{250};

auto logger() { return pevo_core::log::get("ovelta_lib::print"); }

struct UrlParts {
    std::string scheme, user, password, host, port, path;
    std::optional<std::string> query;
};

// Just the parts the guard compares; WebKit hands over normalised addresses.
std::optional<UrlParts> split_url(std::string_view text) {
    UrlParts u;
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    u.scheme = pevo_core::ascii::lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) rest = rest.substr(0, hash);
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        u.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view info = authority.substr(0, at);
            auto sep = info.find(':');
            u.user = std::string(info.substr(0, sep));
            if (sep != std::string_view::npos) u.password = std::string(info.substr(sep + 1));
            if (sep != std::string_view::npos && u.password.empty()) u.password = ":";  // a colon says one is there
            authority = authority.substr(at + 1);
        }
        auto port = authority.rfind(':');
        if (port != std::string_view::npos && authority.find(']', port) == std::string_view::npos) {
            u.port = std::string(authority.substr(port + 1));
            authority = authority.substr(0, port);
        }
        u.host = pevo_core::ascii::lower(authority);
    }
    u.path = std::string(rest);
    return u;
}

boost::asio::awaitable<void> run_print_dialog(std::weak_ptr<App> weak, std::string label, std::string file_name) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kDialogDelay);
    co_await timer.async_wait(boost::asio::use_awaitable);
    auto app = weak.lock();
    if (!app) co_return;
    PrintDialog dialog;
    dialog.title = std::string(dialog_texts::of(app->shell->interface_language()).print_title);
    dialog.file_name = std::move(file_name);
    auto asked = app->shell->print_window(label, std::move(dialog));
    if (asked)
        logger()->info("print dialog requested for {}", label);
    else
        logger()->warn("could not open the print dialog: {}", asked.error().message);
}

}  // namespace

std::string new_document_id() {
    std::string id;
    for (char c : store::new_uuid_v4())
        if (c != '-') id += c;
    return id;
}

void store_print_document(state::PrintDocuments& docs, const std::string& id, std::string html) {
    auto shared = std::make_shared<const std::string>(std::move(html));
    std::lock_guard lock(docs.mutex);
    docs.documents[id] = std::move(shared);
}

void forget_print_document(state::PrintDocuments& docs, std::string_view id) {
    std::shared_ptr<const std::string> gone;  // freed outside the lock
    std::lock_guard lock(docs.mutex);
    auto it = docs.documents.find(std::string(id));
    if (it == docs.documents.end()) return;
    gone = std::move(it->second);
    docs.documents.erase(it);
}

PrintResponse print_response(std::string_view path, state::PrintDocuments* docs) {
    if (path.empty()) path = "/";
    while (path.starts_with("/")) path.remove_prefix(1);
    std::shared_ptr<const std::string> html;
    if (docs) {
        std::lock_guard lock(docs->mutex);
        auto it = docs->documents.find(std::string(path));
        if (it != docs->documents.end()) html = it->second;
    }
    PrintResponse r;
    if (!html) {
        r.status = 404;
        r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
        r.body = "not found";
        return r;
    }
    r.status = 200;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"},
                 {"Content-Security-Policy", std::string(kDocumentPolicy)},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Referrer-Policy", "no-referrer"},
                 {"Cache-Control", "no-store"}};
    r.body = *html;
    return r;
}

bool guard_print_navigation(std::string_view page, std::string_view address) {
    auto own = split_url(page);
    auto to = split_url(address);
    bool allowed = own && to && to->scheme == own->scheme && to->host == own->host && to->port == own->port &&
                   to->path == own->path && !to->query && to->user.empty() && to->password.empty();
    if (!allowed) logger()->warn("blocked navigation of a print window to {}", to ? to->scheme : std::string());
    return allowed;
}

void on_print_page_load(const std::weak_ptr<App>& app, const std::shared_ptr<std::atomic<bool>>& printed,
                        const std::string& label, const std::string& file_name) {
    if (printed->exchange(true)) return;
    auto strong = app.lock();
    if (!strong) return;
    boost::asio::co_spawn(boost::asio::make_strand(strong->runtime->io()), run_print_dialog(app, label, file_name),
                          boost::asio::detached);
}

void on_print_window_event(const std::weak_ptr<App>& app, const std::string& id, WindowEvent event) {
    if (event != WindowEvent::Destroyed) return;
    auto strong = app.lock();
    if (!strong) return;
    if (auto docs = strong->states.try_get<state::PrintDocuments>()) forget_print_document(*docs, id);
}

}  // namespace ovelta_lib::print
