// A strict JSON reader for the state files and the mail rules. Unlike the
// general JSON library it keeps every member of an object in text order (so a
// reader can refuse a member given twice), keeps the text of each number (so
// a reader can refuse a fraction or exponent where a count is due), limits
// nesting, and refuses a byte-order mark, invalid UTF-8 and anything after the
// value but white space.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pevo_core::strict_json {

inline constexpr int kMaxDepth = 128;

struct Member;

struct Node {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // a string's value, or a number exactly as written
    std::vector<Node> items;
    std::vector<Member> members;

    bool is_string() const { return kind == Kind::String; }
    bool is_null() const { return kind == Kind::Null; }
    // A number written without fraction or exponent, within [0, max].
    std::optional<unsigned long long> whole_number(unsigned long long max) const;
};

struct Member {
    std::string first;  // the name, unescaped
    Node second;
};

// One JSON text followed only by space, tab, carriage return or line feed.
std::optional<Node> parse(std::string_view text, int max_depth = kMaxDepth);

// The general JSON value of a node: object members sorted by key, a member
// given twice keeps its later value.
nlohmann::json to_value(const Node& node);

// The node as compact JSON text: members in their order, a member given twice
// written twice, numbers as they were written.
std::string write(const Node& node);

// The first member name that occurs twice in one object, at any depth.
std::optional<std::string> repeated_member(const Node& node);

}  // namespace pevo_core::strict_json
