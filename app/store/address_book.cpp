#include "app/store/address_book.h"

#include <utility>

#include "app/store/pretty_json.h"

namespace ovelta_lib::store {

bool is_address_book(const nlohmann::json& value) {
    if (!value.is_object()) return false;
    auto people = value.find("people");
    auto groups = value.find("groups");
    return people != value.end() && people->is_array() && groups != value.end() && groups->is_array();
}

nlohmann::json empty_address_book() {
    return nlohmann::json{{"people", nlohmann::json::array()}, {"groups", nlohmann::json::array()}};
}

std::string address_book_file_text(const nlohmann::json& book, size_t compact_bytes) {
    std::string out;
    // The layout adds line breaks and indentation to the compact text: room
    // for half as much again saves the copies of a growing string of megabytes.
    out.reserve(compact_bytes + compact_bytes / 2 + 64);
    pretty_json::write_value(out, book, 0);
    return out;
}

namespace {

// Bytes of the compact text counted as the serializer writes them, without the
// text: it is the same serializer, so the count is the length of `dump()`.
class ByteCount final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    void write_character(char) override { ++bytes; }
    void write_characters(const char*, size_t length) override { bytes += length; }
    size_t bytes = 0;
};

}  // namespace

size_t compact_size(const nlohmann::json& value) {
    auto count = std::make_shared<ByteCount>();
    // Texts that came through the command channel are valid UTF-8; replacing
    // keeps a stray byte from turning the size check into an exception.
    nlohmann::detail::serializer<nlohmann::json> s(count, ' ', nlohmann::json::error_handler_t::replace);
    s.dump(value, false, false, 0);
    return count->bytes;
}

nlohmann::json copy_address_book(const Store& store) {
    return store.address_book.read([](const nlohmann::json& book) { return book; });
}

CommandResult<void> save_address_book(Store& store, nlohmann::json book, nlohmann::json* replaced) {
    if (!is_address_book(book))
        return command_fail("badRequest", "The address book must have a people list and a groups list");
    size_t compact = compact_size(book);
    if (compact > kMaxAddressBookBytes) return command_fail("tooLarge", "The address book is too large");
    std::string text = address_book_file_text(book, compact);
    auto path = store.data_dir / kAddressBookFile;
    auto saved = store.address_book.write([&](nlohmann::json& current) -> CommandResult<void> {
        if (auto ec = write_file_safely(path, text)) return pevo_core::fail(command_error_from_io(ec));
        current.swap(book);
        return pevo_core::ok();
    });
    // `book` now holds the old book (or the refused one), freed after the lock:
    // here, or by the caller that asked for it.
    if (replaced) *replaced = std::move(book);
    return saved;
}

}  // namespace ovelta_lib::store
