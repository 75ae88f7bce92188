#include <glib.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <set>
#include <thread>

#include "app/shell/product.h"
#include "app/shell/start_parts.h"
#include "core/base64.h"
#include "core/strict_json.h"
#include "platform/gtk/launch_clock.h"
#include "platform/notify.h"

namespace ovelta_lib::start {

// ---- the page's calls ------------------------------------------------------------

namespace {

// The envelopes are written where the answer is given, so the main thread
// only hands the text to the page.
std::string envelope_ok(ordered_json value) {
    return payload_text(ordered_json{{"ok", true}, {"value", std::move(value)}});
}
std::string envelope_error(ordered_json error) {
    return payload_text(ordered_json{{"ok", false}, {"error", std::move(error)}});
}

std::string envelope_of(Outcome outcome) {
    if (outcome.kind != Outcome::Kind::Ok) return envelope_error(std::move(outcome.value));
    if (!outcome.text) return envelope_ok(std::move(outcome.value));
    std::string out;
    out.reserve(outcome.text->size() + 21);
    out.append(R"({"ok":true,"value":)").append(*outcome.text).append("}");
    return out;
}

// Runs blocking work (the session bus, starting a program) off the main thread.
void off_main(std::function<void()> fn) {
    if (g_running && g_running->app && g_running->app->runtime) {
        boost::asio::post(g_running->app->runtime->blocking(), std::move(fn));
    } else {
        std::thread(std::move(fn)).detach();
    }
}

void reject(const plat::MessageReply& reply, std::string text) { reply(envelope_error(std::move(text))); }

bool allowed(const std::string& label, bool local, perm::ShellOperation op, const plat::MessageReply& reply) {
    if (perm::operation_allowed(label, op, local)) return true;
    reject(reply, router::not_allowed_text(perm::operation_name(op)));
    return false;
}

std::string text_of(const json& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void call_invoke(const std::string& label, bool local, const json& message, const pevo_core::strict_json::Node* args,
                 plat::MessageReply reply);

}  // namespace

// A page's call, read with the strict reader: a member given twice in the
// call itself makes it unreadable; in its arguments, the router refuses it.
void on_page_message(const std::string& label, const std::string& page, std::string text, plat::MessageReply reply) {
    auto parsed = pevo_core::strict_json::parse(text);
    bool readable = parsed && parsed->kind == pevo_core::strict_json::Node::Kind::Object;
    const pevo_core::strict_json::Node* args = nullptr;
    if (readable) {
        std::set<std::string_view> names;
        for (const auto& [key, value] : parsed->members) {
            if (!names.insert(key).second) readable = false;
            if (key == "args") args = &value;
        }
    }
    json message = readable ? pevo_core::strict_json::to_value(*parsed) : json();
    if (!readable || !message.contains("kind") || !message["kind"].is_string()) {
        reject(reply, "The shell could not read this call");
        return;
    }
    auto& r = *g_running;
    if (!r.app) {
        reject(reply, "The application is still starting");
        return;
    }
    bool local = is_local_page(page);
    auto kind = message["kind"].get<std::string>();
    if (kind == "invoke") {
        call_invoke(label, local, message, args, std::move(reply));
        return;
    }
    auto it = r.builder.calls.find(kind);
    if (it == r.builder.calls.end()) {
        reject(reply, "The shell has no calls of the kind " + kind);
        return;
    }
    it->second(label, local, message, std::move(reply));
}

namespace {

void call_invoke(const std::string& label, bool local, const json& message, const pevo_core::strict_json::Node* args,
                 plat::MessageReply reply) {
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        reject(reply, "The command name must be a string");
        return;
    }
    auto name = cmd->get<std::string>();
    // Only pages of the embedded interface reach the router at all.
    if (!local) {
        reject(reply, router::not_allowed_text(name));
        return;
    }
    // The bridge sends the page's language with each call.
    if (auto language = ui_language_named(text_of(message, "lang"))) g_running->shell->note_interface_language(*language);
    // The launch steps: the first command of all, and the first page of messages.
    static std::atomic<bool> first_command{true}, first_page{true};
    if (first_command.exchange(false)) plat::note_launch_step("ovelta_lib::start", "first command " + name);
    bool page = name == "list_messages" && first_page.exchange(false);
    if (page) plat::note_launch_step("ovelta_lib::start", "first list_messages asked");
    g_running->builder.router(g_running->app, label, name, router::read_call_args(name, args),
                              [reply = std::move(reply), page](Outcome outcome) {
                                  if (page) plat::note_launch_step("ovelta_lib::start", "first list_messages answered");
                                  reply(envelope_of(std::move(outcome)));
                              });
}

}  // namespace

// The page's own launch steps (the interface knows when its rows are painted).
void call_mark(const std::string&, bool local, const json& message, plat::MessageReply reply) {
    auto step = text_of(message, "step");
    // A fixed list: nothing the page writes goes into the log as it is.
    if (local && step == "first rows") plat::note_launch_step("ovelta_lib::start", "first rows shown");
    reply(envelope_ok(nullptr));
}

// Under a driver only (--automation): the calling window's page as a base64
// PNG, for the driver's own screenshots where its screenshot call stalls.
void call_snapshot(const std::string& label, bool local, const json&, plat::MessageReply reply) {
    if (!local) {
        reject(reply, router::not_allowed_text("snapshot"));
        return;
    }
    plat::snapshot_web_window(label, [reply = std::move(reply)](plat::PlatformResult<std::string> png) {
        if (!png) {
            reject(reply, "no snapshot of the window: " + png.error().text);
            return;
        }
        reply(envelope_ok(pevo_core::base64::encode(*png)));
    });
}

void call_listen(const std::string& label, bool local, const json& message, plat::MessageReply reply) {
    bool listen = message["kind"] == "listen";
    if (!allowed(label, local, listen ? perm::ShellOperation::EventListen : perm::ShellOperation::EventUnlisten, reply))
        return;
    auto event = text_of(message, "event");
    if (event.empty()) {
        reject(reply, "The event name must be a text");
        return;
    }
    if (listen)
        plat::add_listener(label, event);
    else
        plat::remove_listener(label, event);
    reply(envelope_ok(nullptr));
}

void call_window(const std::string& label, bool local, const json& message, plat::MessageReply reply) {
    auto op = text_of(message, "op");
    using Op = perm::ShellOperation;
    if (op == "closeRequestDone") {
        // The end of a close request the user made; it needs no right of its own.
        auto prevented = message.find("prevented");
        plat::finish_close_request(label, prevented != message.end() && prevented->is_boolean() && prevented->get<bool>());
        reply(envelope_ok(nullptr));
    } else if (op == "destroy") {
        if (!allowed(label, local, Op::WindowDestroy, reply)) return;
        reply(envelope_ok(nullptr));
        plat::post_to_main([label] { plat::destroy_web_window(label); });
    } else if (op == "toggleMaximize") {
        if (!allowed(label, local, Op::WindowToggleMaximize, reply)) return;
        plat::toggle_maximize_web_window(label);
        reply(envelope_ok(nullptr));
    } else if (op == "startDragging") {
        if (!allowed(label, local, Op::WindowStartDragging, reply)) return;
        plat::start_dragging_web_window(label);
        reply(envelope_ok(nullptr));
    } else if (op == "setBadgeCount") {
        if (!allowed(label, local, Op::WindowSetBadgeCount, reply)) return;
        std::optional<long long> count;
        auto value = message.find("count");
        if (value != message.end() && value->is_number_integer() && value->get<long long>() > 0)
            count = value->get<long long>();
        std::string desktop_id = std::string(product::kBundleIdentifier) + ".desktop";
        off_main([desktop_id, count] { plat::notify::set_launcher_count(desktop_id, count); });
        reply(envelope_ok(nullptr));
    } else {
        reject(reply, "The shell has no window call " + op);
    }
}

void call_notification(const std::string& label, bool local, const json& message, plat::MessageReply reply) {
    auto op = text_of(message, "op");
    using Op = perm::ShellOperation;
    if (op == "isPermissionGranted") {
        if (!allowed(label, local, Op::NotificationIsPermissionGranted, reply)) return;
        off_main([reply] { reply(envelope_ok(plat::notify::notifications_available())); });
    } else if (op == "requestPermission") {
        if (!allowed(label, local, Op::NotificationRequestPermission, reply)) return;
        // The desktop asks nobody: notifications can be shown when its service runs.
        off_main([reply] { reply(envelope_ok(plat::notify::notifications_available() ? "granted" : "denied")); });
    } else if (op == "notify") {
        if (!allowed(label, local, Op::NotificationNotify, reply)) return;
        auto title = text_of(message, "title");
        auto body = text_of(message, "body");
        off_main([reply, title, body] {
            if (auto shown = plat::notify::send_notification(product::kProductName, title, body); !shown)
                logger()->debug("notification not shown: {}", shown.error().text);
            reply(envelope_ok(nullptr));
        });
    } else {
        reject(reply, "The shell has no notification call " + op);
    }
}

namespace {

// Hands an allowed address to the default handler, off the main thread.
void open_address(std::string address, std::function<void(plat::PlatformResult<void>)> done) {
    off_main([address = std::move(address), done = std::move(done)] { done(plat::open_default_uri(address)); });
}

}  // namespace

void call_opener(const std::string& label, bool local, const json& message, plat::MessageReply reply) {
    auto op = text_of(message, "op");
    if (op != "openUrl") {
        reject(reply, "The shell has no opener call " + op);
        return;
    }
    if (!allowed(label, local, perm::ShellOperation::OpenerOpenUrl, reply)) return;
    auto url = text_of(message, "url");
    if (!perm::url_allowed(url)) {
        reject(reply, perm::url_refused_text(url));
        return;
    }
    open_address(url, [reply](plat::PlatformResult<void> opened) {
        if (!opened)
            reject(reply, opened.error().text);
        else
            reply(envelope_ok(nullptr));
    });
}

// A link the page could not follow itself: opened by the system when the
// window may open addresses and the address is one it may open.
void on_link(const std::string& label, const std::string& address) {
    if (!perm::operation_allowed(label, perm::ShellOperation::OpenerOpenUrl) || !perm::url_allowed(address)) {
        logger()->info("window {} may not open {}", label, address);
        return;
    }
    open_address(address, [address](plat::PlatformResult<void> opened) {
        if (!opened) logger()->warn("could not open {}: {}", address, opened.error().text);
    });
}


}  // namespace ovelta_lib::start
