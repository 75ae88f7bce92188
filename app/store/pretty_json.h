// The two-space layout of the state files, written by hand so that every byte
// is ours: members in the order given, strings escaped the one way the files
// use, non-ASCII text written as UTF-8.
#pragma once

#include "core/json_text.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ovelta_lib::pretty_json {

inline void write_string(std::string& out, std::string_view s) { pevo_core::append_json_string(out, s); }
void indent(std::string& out, int level);
// A value at a nesting level: objects (members sorted by key) and arrays one member a line.
void write_value(std::string& out, const nlohmann::json& v, int level);
// The same, also giving the length of the value's compact JSON text as the
// JSON library writes it, without writing that text: nothing when a text in
// the value is not UTF-8 (the library would put U+FFFD in its place, while
// the layout keeps its bytes).
std::optional<size_t> write_value_compact_size(std::string& out, const nlohmann::json& v, int level);
// The same for a large value, handed on in pieces instead of held whole:
// whenever `out` has grown to `piece` bytes at the end of a member (in a
// long array, of the block of members written beside others), `flush`
// is called with all of it (what it held before the value included) and the
// compact length of the value's text so far (never more than the final one),
// and `out` is emptied; what is left at the end stays in `out`. A text held
// whole is fresh memory on each save, and touching that costs more than
// writing it.
using Flush = std::function<void(std::string_view text, size_t compact_so_far)>;
std::optional<size_t> write_value_compact_size(std::string& out, const nlohmann::json& v, int level, size_t piece,
                                               const Flush& flush);
// Starts the next member of an object at `level`: line break, indentation, key, ": ".
void member(std::string& out, bool& first, int level, std::string_view key);

}  // namespace ovelta_lib::pretty_json
