// The people data the interface reads and keeps: the recently used addresses
// offered while typing a recipient, and the address book.
#include <boost/asio/post.hpp>

#include <string>
#include <utility>

#include "app/commands/handlers.h"
#include "app/state/blocking.h"
#include "app/store/address_book.h"
#include "app/store/contacts.h"

namespace ovelta_lib::commands {

// The locks below are also held across file writes (a recorded use rewrites
// "contacts.json", a save writes the book), so they are taken on the blocking
// pool, never on a thread of the run time.

boost::asio::awaitable<Outcome> list_contacts(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    auto query = call.read().optional_text("query");
    if (!query) co_return refuse(std::move(query).error());
    store::Store& store = *(*state)->store;
    const std::optional<std::string>& text = *query;
    // Written as text here: a list can hold every stored contact, and a JSON
    // value per record costs more than the list itself.
    auto list = [&store, &text]() -> CommandResult<std::string> {
        return contacts::matching_contacts_json(store, text);
    };
    auto found = co_await run_blocking(call.app->runtime->blocking(), list);
    if (!found) co_return Outcome::error(std::move(found).error());
    co_return Outcome::ok_text(std::move(*found));
}

boost::asio::awaitable<Outcome> get_address_book(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    store::Store& store = *(*state)->store;
    auto copy = [&store]() -> CommandResult<nlohmann::json> { return store::copy_address_book(store); };
    auto book = co_await run_blocking(call.app->runtime->blocking(), copy);
    if (!book) co_return Outcome::error(std::move(book).error());
    co_return Outcome::ok(nlohmann::ordered_json(std::move(*book)));
}

boost::asio::awaitable<Outcome> save_address_book(Call call) {
    auto state = call.managed<state::AppState>("state");
    if (!state) co_return refuse(std::move(state).error());
    if (auto present = call.read().present("book"); !present) co_return refuse(std::move(present).error());
    // A book may be megabytes of JSON: moved out of the call, never copied.
    nlohmann::json value = std::move(call.args["book"]);
    store::Store& store = *(*state)->store;
    auto save = [&store, &value] { return store::save_address_book(store, std::move(value)); };
    auto& pool = call.app->runtime->blocking();
    auto replaced = co_await run_blocking(pool, save);
    if (!replaced) co_return Outcome::error(std::move(replaced).error());
    // Freed on the pool while the answer goes out.
    boost::asio::post(pool, [old = std::move(*replaced)] {});
    co_return Outcome::ok(nullptr);
}

}  // namespace ovelta_lib::commands
