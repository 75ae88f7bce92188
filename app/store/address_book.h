// The address book: one JSON document that belongs to the interface. The
// native side checks only its outer shape and its size, keeps it in memory
// behind its own lock, and stores it whole in "address_book.json".
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

#include "app/base/command_error.h"
#include "app/store/store.h"

namespace ovelta_lib::store {

// The largest book accepted, in bytes of its compact JSON (the file itself is
// written pretty-printed and so is larger).
inline constexpr size_t kMaxAddressBookBytes = 5242880;

// An object with the arrays "people" and "groups"; anything else in it is the interface's.
bool is_address_book(const nlohmann::json& value);

// {"people": [], "groups": []}: the book before the first save.
nlohmann::json empty_address_book();

// A copy taken under the address-book lock.
nlohmann::json copy_address_book(const Store& store);

// Checks the shape and the size, then writes the file and, only once it is in
// place, replaces the book in memory; both under the lock, so that a reader
// never sees a book that is not on disk and two saves never interleave.
// Gives the book it replaced, for the caller to free where that holds up
// no one: a book is megabytes of small values.
CommandResult<nlohmann::json> save_address_book(Store& store, nlohmann::json book);

}  // namespace ovelta_lib::store
