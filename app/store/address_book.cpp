#include "app/store/address_book.h"

#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include "app/store/pretty_json.h"
#include "app/store/replacement.h"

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

nlohmann::json copy_address_book(const Store& store) {
    return store.address_book.read([](const nlohmann::json& book) { return book; });
}

CommandResult<nlohmann::json> save_address_book(Store& store, nlohmann::json book) {
    if (!is_address_book(book))
        return command_fail("badRequest", "The address book must have a people list and a groups list");
    // The file's text goes to its temporary file as it is written, in pieces
    // small enough to stay in the processor's cache. The size is measured on
    // the compact text the JSON library would write, counted while the
    // file's text is written rather than written itself. Texts that came
    // through the command channel are valid UTF-8; for one that is not, the
    // library's own writer replaces it, as the limit has always been measured.
    constexpr size_t kPiece = 64 * 1024;
    auto path = store.data_dir / kAddressBookFile;
    Replacement file(path);
    std::error_code written;
    std::string text;
    text.reserve(2 * kPiece);
    // Past the limit nothing more goes to the disk: the book is refused.
    bool over = false;
    const pretty_json::Flush flush = [&](std::string_view piece, size_t compact_so_far) {
        over = over || compact_so_far > kMaxAddressBookBytes;
        if (!written && !over) written = file.write(piece);
    };
    auto counted = pretty_json::write_value_compact_size(text, book, 0, kPiece, flush);
    if (counted) flush(text, *counted);
    else if (!written) written = file.write(text);
    size_t compact =
        counted ? *counted : book.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
    // The size is judged before any failure of the disk, as when the text was
    // written before the file.
    if (compact > kMaxAddressBookBytes) return command_fail("tooLarge", "The address book is too large");
    if (!written) written = file.finish();
    if (written) return pevo_core::fail(command_error_from_io(written));
    // Saves that overlap rename their files and swap their books in one
    // order under the lock, so the file always holds the book in memory.
    auto saved = store.address_book.write([&](nlohmann::json& current) -> CommandResult<void> {
        if (auto ec = file.commit()) return pevo_core::fail(command_error_from_io(ec));
        current.swap(book);
        return pevo_core::ok();
    });
    if (!saved) return pevo_core::fail(std::move(saved).error());
    return book;  // the replaced one, now
}

}  // namespace ovelta_lib::store
