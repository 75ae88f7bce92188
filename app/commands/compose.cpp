// The compose window commands: opening and hand-off, reports to the main
// window, titles, focus and closing.
#include <utility>

#include "app/commands/compose_handlers.h"
#include "app/compose/compose_windows.h"

namespace ovelta_lib::commands {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;

}  // namespace

awaitable<Outcome> compose_open(Call call) {
    auto handoffs = call.managed<state::ComposeHandoffs>("handoffs");
    if (!handoffs) co_return refuse(std::move(handoffs).error());
    auto args = call.read();
    auto id = args.text("id");
    if (!id) co_return refuse(std::move(id).error());
    auto title = args.text("title");
    if (!title) co_return refuse(std::move(title).error());
    auto text = args.text("state");
    if (!text) co_return refuse(std::move(text).error());

    if (auto main = compose::require_main_window(call.window); !main) co_return Outcome::error(std::move(main).error());
    if (!compose::is_compose_id(*id)) co_return Outcome::error(command_error_from_texts("badRequest", "Not a message id"));
    std::string label = std::string(compose::kComposePrefix) + *id;
    Shell& shell = *call.app->shell;
    if (shell.has_window(label)) {
        (void)shell.focus_window(label);
        co_return Outcome::ok(nullptr);
    }
    if (text->size() > compose::kMaxHandoffBytes)
        co_return Outcome::error(
            command_error_from_texts("tooLarge", "The message is too large to move to a new window"));
    {
        auto& map = **handoffs;
        std::lock_guard lock(map.mutex);
        auto it = map.handoffs.find(*id);
        if (it != map.handoffs.end()) {
            it->second = std::move(*text);
        } else {
            if (map.handoffs.size() >= compose::kMaxWaitingHandoffs)
                co_return Outcome::error(command_error_from_texts("busy", "Too many windows are opening at once"));
            map.handoffs.emplace(*id, std::move(*text));
        }
    }
    size_t open = 0;
    for (const auto& l : shell.window_labels())
        if (l.compare(0, compose::kComposePrefix.size(), compose::kComposePrefix) == 0) ++open;

    WindowSpec spec;
    spec.label = label;
    spec.page = "index.html?compose=" + *id;
    spec.title = compose::clean_window_title(*title);
    spec.width = compose::kComposeWidth;
    spec.height = compose::kComposeHeight;
    spec.min_width = compose::kComposeMinWidth;
    spec.min_height = compose::kComposeMinHeight;
    spec.position = compose::cascade_position(open);
    // Files dropped on the window are the page's: it attaches them itself.
    spec.drag_and_drop = false;
    std::weak_ptr<App> app = call.app;
    spec.on_event = [app, cid = *id](WindowEvent e) { compose::on_compose_window_event(app, cid, e); };
    if (auto built = shell.create_window(std::move(spec)); !built) {
        compose::forget_handoff(**handoffs, *id);
        co_return Outcome::error(std::move(built).error());
    }
    co_return Outcome::ok(nullptr);
}

awaitable<Outcome> compose_take(Call call) {
    auto handoffs = call.managed<state::ComposeHandoffs>("handoffs");
    if (!handoffs) co_return refuse(std::move(handoffs).error());
    auto id = call.read().text("id");
    if (!id) co_return refuse(std::move(id).error());
    auto own = compose::caller_compose_id(call.window);
    if (!own) co_return Outcome::error(std::move(own).error());
    if (*own != *id)
        co_return Outcome::error(
            command_error_from_texts("forbidden", "A message window can only take its own message"));
    std::optional<std::string> text;
    {
        auto& map = **handoffs;
        std::lock_guard lock(map.mutex);
        if (auto it = map.handoffs.find(*id); it != map.handoffs.end()) {
            text = std::move(it->second);
            map.handoffs.erase(it);
        }
    }
    if (!text) co_return Outcome::ok(nullptr);
    co_return Outcome::ok(ordered_json(std::move(*text)));
}

awaitable<Outcome> compose_notify(Call call) {
    // Any value, null included; only a missing key is refused.
    const bool given = call.args.is_object() && call.args.contains("event");
    if (!given) {
        auto missing = call.read().value("event");
        co_return refuse(std::move(missing).error());
    }
    auto id = compose::caller_compose_id(call.window);
    if (!id) co_return Outcome::error(std::move(id).error());
    // Plain json: written again with its keys in byte order, compactly.
    const nlohmann::json& value = call.args.at("event");
    std::string compact = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (compact.size() > compose::kMaxNotifyBytes)
        co_return Outcome::error(command_error_from_texts("tooLarge", "The message window's report is too large"));
    ordered_json payload = ordered_json::object();
    payload["id"] = *id;
    payload["event"] = ordered_json::parse(compact);
    if (auto sent = call.app->shell->emit_to(compose::kMainLabel, "compose-event", std::move(payload)); !sent)
        co_return Outcome::error(std::move(sent).error());
    co_return Outcome::ok(nullptr);
}

awaitable<Outcome> compose_set_title(Call call) {
    auto title = call.read().text("title");
    if (!title) co_return refuse(std::move(title).error());
    auto id = compose::caller_compose_id(call.window);
    if (!id) co_return Outcome::error(std::move(id).error());
    if (auto set = call.app->shell->set_window_title(call.window, compose::clean_window_title(*title)); !set)
        co_return Outcome::error(std::move(set).error());
    co_return Outcome::ok(nullptr);
}

awaitable<Outcome> compose_close(Call call) {
    auto id = compose::caller_compose_id(call.window);
    if (!id) co_return Outcome::error(std::move(id).error());
    if (auto gone = call.app->shell->destroy_window(call.window); !gone) co_return Outcome::error(std::move(gone).error());
    co_return Outcome::ok(nullptr);
}

awaitable<Outcome> compose_focus(Call call) {
    auto id = call.read().text("id");
    if (!id) co_return refuse(std::move(id).error());
    if (auto main = compose::require_main_window(call.window); !main) co_return Outcome::error(std::move(main).error());
    if (!compose::is_compose_id(*id)) co_return Outcome::error(command_error_from_texts("badRequest", "Not a message id"));
    std::string label = std::string(compose::kComposePrefix) + *id;
    Shell& shell = *call.app->shell;
    if (!shell.has_window(label))
        co_return Outcome::error(command_error_from_texts("notFound", "The message window is not open"));
    if (auto shown = shell.present_window(label); !shown) co_return Outcome::error(std::move(shown).error());
    co_return Outcome::ok(nullptr);
}

awaitable<Outcome> compose_request_close(Call call) {
    if (auto main = compose::require_main_window(call.window); !main) co_return Outcome::error(std::move(main).error());
    Shell& shell = *call.app->shell;
    for (const auto& label : shell.window_labels())
        if (label.compare(0, compose::kComposePrefix.size(), compose::kComposePrefix) == 0)
            (void)shell.emit_to(label, "compose-close-request", nullptr);
    co_return Outcome::ok(nullptr);
}

}  // namespace ovelta_lib::commands
