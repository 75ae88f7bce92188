// The two-space layout of the state files, written by hand so that every byte
// is ours: members in the order given, strings escaped the one way the files
// use, non-ASCII text written as UTF-8.
#pragma once

#include "core/json_text.h"

#include <nlohmann/json.hpp>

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
// Starts the next member of an object at `level`: line break, indentation, key, ": ".
void member(std::string& out, bool& first, int level, std::string_view key);

}  // namespace ovelta_lib::pretty_json
