/*
 * Turns JSON into MailRules, or into a message that says what is wrong with it. The input is
 * either text parsed by strict_json or a ready nlohmann value; a small view class for each gives
 * both the same static interface, and one Reader template walks either of them. The Reader writes
 * straight into the result as it goes and stops at the first mismatch, keeping its message in
 * `error`, so a result is only usable when the whole read returned true. The entry points at the
 * end drop the half-filled result on failure and hand back the message instead. Strings shown in
 * type errors go through quoted_form, which makes invisible characters readable.
 */
#include "core/sieve/rules.h"

#include "core/strict_json.h"
#include "core/unicode.h"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <functional>

namespace pevo_core::sieve {

namespace {

// ---------------------------------------------------------------------------
// One reader for both inputs, over a small view of each kind of node.

enum class Kind : std::uint8_t { Null, Bool, Signed, Unsigned, Float, String, Array, Object, Other };

// A number of the text as the general library reads one: an integer that
// fits 64 bits is signed when written with "-", unsigned otherwise; anything
// else is a double.
struct TextNumber {
    // Only the member that matches `kind` carries the number; the others keep their zero.
    Kind kind = Kind::Float;
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    double float_value = 0;
};

// "5" gives Unsigned 5, "-5" gives Signed -5, and "5.0" or "5e0" give Float. 18446744073709551616
// is one past the largest 64-bit value, so the integer read fails, `kind` stays Float and the last
// step reads it as a double.
TextNumber read_number(const std::string& t) {
    TextNumber n;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // Below, only the error code is checked and not where reading stopped, so `t` must already be
    // one whole JSON number.
    if (t.find_first_of(".eE") == std::string::npos) {
        if (t.starts_with('-')) {
            if (std::from_chars(first, last, n.signed_value).ec == std::errc()) n.kind = Kind::Signed;
        } else if (std::from_chars(first, last, n.unsigned_value).ec == std::errc()) {
            n.kind = Kind::Unsigned;
        }
    }
    if (n.kind == Kind::Float) std::from_chars(first, last, n.float_value);
    return n;
}

// The view over strict_json nodes. A number is kept as its source text and converted again at each
// call. Numbers and strings share the `text` member, so a caller must look at kind() before it
// picks a getter.
struct TextView {
    using Node = strict_json::Node;
    static Kind kind(const Node& n) {
        switch (n.kind) {
            case Node::Kind::Null: return Kind::Null;
            case Node::Kind::Bool: return Kind::Bool;
            case Node::Kind::Number: return read_number(n.text).kind;
            case Node::Kind::String: return Kind::String;
            case Node::Kind::Array: return Kind::Array;
            case Node::Kind::Object: return Kind::Object;
        }
        return Kind::Other;
    }
    static bool boolean(const Node& n) { return n.boolean; }
    static std::int64_t signed_value(const Node& n) { return read_number(n.text).signed_value; }
    static std::uint64_t unsigned_value(const Node& n) { return read_number(n.text).unsigned_value; }
    static double float_value(const Node& n) { return read_number(n.text).float_value; }
    static const std::string& text(const Node& n) { return n.text; }
    static size_t size(const Node& n) { return n.kind == Node::Kind::Array ? n.items.size() : n.members.size(); }
    static const Node& item(const Node& n, size_t i) { return n.items[i]; }
    // Stops at the first member for which `f` returns false and passes that false on; the Reader
    // relies on this to keep the first error.
    template <typename F>
    static bool each_member(const Node& n, F&& f) {
        for (const auto& m : n.members)
            if (!f(m.first, m.second)) return false;
        return true;
    }
};

// The same interface over nlohmann values. The getters throw when the value has another type, so
// kind() must be checked first here too. Object keys are unique in this type, so the Reader's
// duplicate checks can only matter for text input.
struct ValueView {
    using Node = nlohmann::json;
    static Kind kind(const Node& n) {
        switch (n.type()) {
            case nlohmann::json::value_t::null:
            case nlohmann::json::value_t::discarded: return Kind::Null;
            case nlohmann::json::value_t::boolean: return Kind::Bool;
            // A positive integer stored from a signed C++ type is also number_integer, so Signed
            // does not mean negative.
            case nlohmann::json::value_t::number_integer: return Kind::Signed;
            case nlohmann::json::value_t::number_unsigned: return Kind::Unsigned;
            case nlohmann::json::value_t::number_float: return Kind::Float;
            case nlohmann::json::value_t::string: return Kind::String;
            case nlohmann::json::value_t::array: return Kind::Array;
            case nlohmann::json::value_t::object: return Kind::Object;
            case nlohmann::json::value_t::binary: return Kind::Other;
        }
        return Kind::Other;
    }
    static bool boolean(const Node& n) { return n.get<bool>(); }
    static std::int64_t signed_value(const Node& n) { return n.get<std::int64_t>(); }
    static std::uint64_t unsigned_value(const Node& n) { return n.get<std::uint64_t>(); }
    static double float_value(const Node& n) { return n.get<double>(); }
    static const std::string& text(const Node& n) { return n.get_ref<const std::string&>(); }
    static size_t size(const Node& n) { return n.size(); }
    static const Node& item(const Node& n, size_t i) { return n[i]; }
    template <typename F>
    static bool each_member(const Node& n, F&& f) {
        for (auto it = n.begin(); it != n.end(); ++it)
            if (!f(it.key(), it.value())) return false;
        return true;
    }
};

// The shortest text that reads back as the same double: the shorter of the
// plain decimal spelling and the scientific one (exponent without "+" or
// leading zeros), the plain one on a tie. 2.5 gives 2.5, 1e2 gives 100,
// 1000.0 gives 1e3, 0.0005 gives 5e-4.
std::string shortest_number(double d) {
    // Plain spellings get long at the ends of the range: 5e-324 takes 326 characters.
    std::array<char, 400> buf{};
    auto fixed = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::fixed);
    std::string plain(buf.data(), fixed.ptr);
    auto sci = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
    std::string scientific(buf.data(), sci.ptr);
    // to_chars writes at least two exponent digits and a sign. For 1000 it gives "1e+03": the
    // exponent "+03" is cut to "3", and "1e3" beats "1000". For 0.0005, "5e-04" keeps its minus
    // and becomes "5e-4". An exponent of only zeros becomes "0". Infinity and NaN have no "e" and
    // stay as they are.
    if (auto e = scientific.find('e'); e != std::string::npos) {
        std::string exponent = scientific.substr(e + 1);
        bool negative = !exponent.empty() && exponent[0] == '-';
        size_t digits = exponent.find_first_not_of("+-0");
        scientific.resize(e + 1);
        if (negative) scientific += '-';
        scientific += digits == std::string::npos ? "0" : exponent.substr(digits);
    }
    if (fixed.ec != std::errc()) return scientific;
    return scientific.size() < plain.size() ? scientific : plain;
}

// Two names a and b give: one of `a`, `b`.
std::string backquoted_list(const std::string_view* names, size_t n) {
    std::string out = "one of ";
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

// Each reading method returns true, or false with `error` set, and its caller must return that
// false at once so that the first message survives. Values are written into the target as they are
// read, so after a false the target may be half filled.
template <typename V>
class Reader {
    using Node = typename V::Node;

public:
    std::string error;

    // Neither field is required, so an empty object is valid and leaves `out` at its defaults.
    // `allow_array` governs only the outermost value; records further down accept the array form
    // from both inputs. The lambdas hold references to `out` and must not outlive this call.
    bool document(const Node& n, bool allow_array, MailRules& out) {
        Fields fields = {
            {"autoReply", false, [&](const Node& v) { return auto_reply(v, out.auto_reply); }},
            {"rules", false, [&](const Node& v) { return sequence(v, out.rules, &Reader::rule); }},
        };
        if (V::kind(n) == Kind::Array && allow_array) return record_array(n, fields, "");
        if (V::kind(n) != Kind::Object) return wrong_type(n, "struct MailRules");
        return record(n, fields);
    }

private:
    // One field of a record and the way to read it. The order inside Fields matters: the array
    // form assigns elements by position, so moving an entry changes which inputs are accepted.
    struct Field {
        std::string_view name;
        bool required;
        std::function<bool(const Node&)> read;
    };
    using Fields = std::vector<Field>;

    // Returns false so that a caller can write `return fail(...)`.
    bool fail(std::string m) {
        error = std::move(m);
        return false;
    }

    // Names the value that was found, for the "invalid type" messages: the number 7 gives integer
    // `7`, the string x gives string "x". Arrays and objects are named without their contents.
    static std::string describe(const Node& n) {
        switch (V::kind(n)) {
            case Kind::Null: return "null";
            case Kind::Bool: return V::boolean(n) ? "boolean `true`" : "boolean `false`";
            case Kind::Signed: return "integer `" + std::to_string(V::signed_value(n)) + "`";
            case Kind::Unsigned: return "integer `" + std::to_string(V::unsigned_value(n)) + "`";
            case Kind::Float: return "floating point `" + shortest_number(V::float_value(n)) + "`";
            case Kind::String: return "string " + quoted_form(V::text(n));
            case Kind::Array: return "sequence";
            case Kind::Object: return "map";
            case Kind::Other: return "byte array";
        }
        return "value";
    }

    bool wrong_type(const Node& n, std::string_view expected) {
        return fail("invalid type: " + describe(n) + ", expected " + std::string(expected));
    }

    // A record written as an object: known names once each, others skipped.
    bool record(const Node& n, Fields& fields) {
        // `seen` runs parallel to `fields` and catches a key that comes twice, even when both
        // values are the same.
        std::vector<bool> seen(fields.size(), false);
        bool good = V::each_member(n, [&](const std::string& key, const Node& v) {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != key) continue;
                if (seen[i]) return fail("duplicate field `" + key + "`");
                seen[i] = true;
                return fields[i].read(v);
            }
            return true;
        });
        if (!good) return false;
        // Missing fields are looked for only after every member was read, so a bad value is
        // reported before a missing one. An optional field that is absent keeps the value its
        // target already had.
        for (size_t i = 0; i < fields.size(); ++i)
            if (!seen[i] && fields[i].required) return fail("missing field `" + std::string(fields[i].name) + "`");
        return true;
    }

    // A record written as an array of its fields in declaration order.
    // `short_expected` names the record for a missing required field.
    bool record_array(const Node& n, Fields& fields, std::string_view short_expected) {
        // A RuleCondition given as an array of two elements reads both, then stops at i = 2 with
        // "invalid length 2, expected struct RuleCondition with 3 elements". Optional fields past
        // the end keep their defaults.
        size_t count = V::size(n);
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i < count) {
                if (!fields[i].read(V::item(n, i))) return false;
            } else if (fields[i].required) {
                return fail("invalid length " + std::to_string(i) + ", expected " + std::string(short_expected));
            }
        }
        // Surplus elements are checked last, so a bad element among the known ones is reported
        // first. Three elements for MailRules, which has two fields, give "invalid length 3".
        if (count > fields.size())
            return fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
        return true;
    }

    // `name` is used when the value is neither object nor array, `short_expected` when an array
    // ends before a required field. Records without required fields can therefore pass an empty
    // `short_expected`.
    bool struct_value(const Node& n, Fields& fields, std::string_view name, std::string_view short_expected) {
        switch (V::kind(n)) {
            case Kind::Object: return record(n, fields);
            case Kind::Array: return record_array(n, fields, short_expected);
            default: return wrong_type(n, name);
        }
    }

    // Reads each element with the given member function. Null is refused like any other value that
    // is not an array; leaving the field out is the way to keep its default.
    template <typename T>
    bool sequence(const Node& n, std::vector<T>& out, bool (Reader::*element)(const Node&, T&)) {
        if (V::kind(n) != Kind::Array) return wrong_type(n, "a sequence");
        size_t count = V::size(n);
        out.clear();
        out.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            // A new item each time, so a field left out of one element cannot inherit the value of
            // the element before it.
            T item;
            if (!(this->*element)(V::item(n, i), item)) return false;
            out.push_back(std::move(item));
        }
        return true;
    }

    bool text(const Node& n, std::string& out) {
        if (V::kind(n) != Kind::String) return wrong_type(n, "a string");
        out = V::text(n);
        return true;
    }

    // Null clears the value, while an empty string is kept as a present but empty one. A key that
    // is absent does not get here and leaves `out` alone.
    bool optional_text(const Node& n, std::optional<std::string>& out) {
        if (V::kind(n) == Kind::Null) {
            out.reset();
            return true;
        }
        std::string s;
        if (!text(n, s)) return false;
        out = std::move(s);
        return true;
    }

    bool flag(const Node& n, bool& out) {
        if (V::kind(n) != Kind::Bool) return wrong_type(n, "a boolean");
        out = V::boolean(n);
        return true;
    }

    // Accepts 0 to 4294967295. Both integer kinds are needed, because a nlohmann value may hold a
    // positive number as Signed. -1 and 4294967296 give "invalid value", while 7.0 is a Float and
    // gives "invalid type: floating point `7`, expected u32".
    bool days(const Node& n, std::uint32_t& out) {
        constexpr std::uint64_t kMax = 4294967295u;
        switch (V::kind(n)) {
            case Kind::Signed: {
                std::int64_t v = V::signed_value(n);
                if (v < 0 || static_cast<std::uint64_t>(v) > kMax)
                    return fail("invalid value: integer `" + std::to_string(v) + "`, expected u32");
                out = static_cast<std::uint32_t>(v);
                return true;
            }
            case Kind::Unsigned: {
                std::uint64_t v = V::unsigned_value(n);
                if (v > kMax) return fail("invalid value: integer `" + std::to_string(v) + "`, expected u32");
                out = static_cast<std::uint32_t>(v);
                return true;
            }
            default: return wrong_type(n, "u32");
        }
    }

    // All fields are optional, so {} and [] both leave `out` as it was. In the array form the
    // entries are taken in the order listed here.
    bool auto_reply(const Node& n, AutoReply& out) {
        Fields fields = {
            {"enabled", false, [&](const Node& v) { return flag(v, out.enabled); }},
            {"subject", false, [&](const Node& v) { return text(v, out.subject); }},
            {"message", false, [&](const Node& v) { return text(v, out.message); }},
            {"start", false, [&](const Node& v) { return optional_text(v, out.start); }},
            {"end", false, [&](const Node& v) { return optional_text(v, out.end); }},
            {"zone", false, [&](const Node& v) { return optional_text(v, out.zone); }},
            {"days", false, [&](const Node& v) { return days(v, out.days); }},
        };
        return struct_value(n, fields, "struct AutoReply", "");
    }

    // A rule may leave out any field, its conditions and actions included. A fault in a nested
    // condition or action fails the whole document, not just this rule.
    bool rule(const Node& n, MailRule& out) {
        Fields fields = {
            {"id", false, [&](const Node& v) { return text(v, out.id); }},
            {"name", false, [&](const Node& v) { return text(v, out.name); }},
            {"enabled", false, [&](const Node& v) { return flag(v, out.enabled); }},
            {"matchAll", false, [&](const Node& v) { return flag(v, out.match_all); }},
            {"conditions", false, [&](const Node& v) { return sequence(v, out.conditions, &Reader::condition); }},
            {"actions", false, [&](const Node& v) { return sequence(v, out.actions, &Reader::action); }},
            {"stop", false, [&](const Node& v) { return flag(v, out.stop); }},
        };
        return struct_value(n, fields, "struct MailRule", "");
    }

    // Unlike a rule, a condition has no optional fields: each of the three must be present.
    bool condition(const Node& n, RuleCondition& out) {
        Fields fields = {
            {"field", true, [&](const Node& v) { return name_of(v, kFieldNames, out.field); }},
            {"op", true, [&](const Node& v) { return name_of(v, kOpNames, out.op); }},
            {"value", true, [&](const Node& v) { return text(v, out.value); }},
        };
        return struct_value(n, fields, "struct RuleCondition", "struct RuleCondition with 3 elements");
    }

    // Compares exactly, so case counts. `index` changes only on a match; otherwise the message
    // lists the accepted names in table order.
    template <size_t N>
    bool match_name(const std::string& s, const std::string_view (&names)[N], size_t& index) {
        for (size_t i = 0; i < N; ++i)
            if (names[i] == s) {
                index = i;
                return true;
            }
        return fail("unknown variant `" + s + "`, expected " + backquoted_list(names, N));
    }

    // A field or an op: its name, or an object whose one key is the name and
    // whose value is null.
    template <typename E, size_t N>
    bool name_of(const Node& n, const std::string_view (&names)[N], E& out) {
        size_t index = 0;
        if (V::kind(n) == Kind::String) {
            if (!match_name(V::text(n), names, index)) return false;
            // The position in the name table becomes the enum value, so the table and the enum
            // must keep the same order.
            out = static_cast<E>(index);
            return true;
        }
        if (V::kind(n) != Kind::Object) return wrong_type(n, "string or map");
        // With exactly one member the callback below runs once, so a true result means `out` was
        // set. The key is checked before its value, so an unknown name is reported even when the
        // value is not null.
        if (V::size(n) != 1) return fail("invalid value: map, expected map with a single key");
        return V::each_member(n, [&](const std::string& key, const Node& v) {
            if (!match_name(key, names, index)) return false;
            if (V::kind(v) != Kind::Null) return wrong_type(v, "unit");
            out = static_cast<E>(index);
            return true;
        });
    }

    // The index is the position in kActionTypes and picks the case in variant_fields, so the two
    // must stay in step.
    bool action_type_of(const Node& n, size_t& index) {
        if (V::kind(n) != Kind::String) return wrong_type(n, "variant identifier");
        return match_name(V::text(n), kActionTypes, index);
    }

    // The fields of the variant `index`, read into `out`.
    Fields variant_fields(size_t index, RuleAction& out, std::string_view& short_expected) {
        // Each case first puts a new alternative into `out` and then takes a pointer into it for
        // the lambdas. Assigning `out` again before the fields are read would leave those pointers
        // dangling.
        switch (index) {
            case 0: {
                out = MoveTo{};
                short_expected = "struct variant RuleAction::MoveTo with 1 element";
                auto* a = &std::get<MoveTo>(out);
                return {{"folder", true, [this, a](const Node& v) { return text(v, a->folder); }}};
            }
            case 1: {
                out = CopyTo{};
                short_expected = "struct variant RuleAction::CopyTo with 1 element";
                auto* a = &std::get<CopyTo>(out);
                return {{"folder", true, [this, a](const Node& v) { return text(v, a->folder); }}};
            }
            // These two have no fields, so `short_expected` stays empty and is not used.
            case 2: out = MarkRead{}; return {};
            case 3: out = Flag{}; return {};
            // Takes every index above 3. A new action type needs a case of its own above this one,
            // or it would be read as Forward.
            default: {
                out = Forward{};
                short_expected = "struct variant RuleAction::Forward with 2 elements";
                auto* a = &std::get<Forward>(out);
                return {{"to", true, [this, a](const Node& v) { return text(v, a->to); }},
                        {"keepCopy", true, [this, a](const Node& v) { return flag(v, a->keep_copy); }}};
            }
        }
    }

    // An action names its variant with `type`, anywhere in the object; the
    // other members are then read as that variant's fields.
    bool action(const Node& n, RuleAction& out) {
        std::string_view short_expected;
        if (V::kind(n) == Kind::Array) {
            // In the array form the first element is the type and the others are its fields in
            // order, so `given` is one less than the count. A MoveTo array with only the type has
            // given = 0 and fails with "invalid length 0, expected struct variant
            // RuleAction::MoveTo with 1 element".
            size_t count = V::size(n);
            if (count == 0) return fail("invalid length 0, expected internally tagged enum RuleAction");
            size_t index = 0;
            if (!action_type_of(V::item(n, 0), index)) return false;
            Fields fields = variant_fields(index, out, short_expected);
            size_t given = count - 1;
            for (size_t i = 0; i < fields.size(); ++i) {
                if (i >= given)
                    return fail("invalid length " + std::to_string(i) + ", expected " + std::string(short_expected));
                if (!fields[i].read(V::item(n, i + 1))) return false;
            }
            // Lengths in these messages leave out the type element: a MoveTo array of three
            // elements gives "invalid length 2, expected 1 element in sequence".
            if (given > fields.size())
                return fail("invalid length " + std::to_string(given) + ", expected " + std::to_string(fields.size()) +
                            (fields.size() == 1 ? " element in sequence" : " elements in sequence"));
            return true;
        }
        if (V::kind(n) != Kind::Object) return wrong_type(n, "internally tagged enum RuleAction");

        std::optional<size_t> index;
        // The type may come last, so the other members wait here until it is known. They are held
        // by pointer, not copied, so `n` must stay unchanged until they have been read.
        std::vector<std::pair<const std::string*, const Node*>> rest;
        bool good = V::each_member(n, [&](const std::string& key, const Node& v) {
            if (key != "type") {
                rest.emplace_back(&key, &v);
                return true;
            }
            if (index) return fail("duplicate field `type`");
            size_t i = 0;
            if (!action_type_of(v, i)) return false;
            index = i;
            return true;
        });
        if (!good) return false;
        if (!index) return fail("missing field `type`");
        // From here the type is known and the waiting members are read in the order they were
        // written. A key that matches no field of the variant is skipped, so a "folder" on a
        // MarkRead does no harm.
        Fields fields = variant_fields(*index, out, short_expected);
        std::vector<bool> seen(fields.size(), false);
        for (auto& [key, v] : rest) {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != *key) continue;
                if (seen[i]) return fail("duplicate field `" + *key + "`");
                seen[i] = true;
                if (!fields[i].read(*v)) return false;
            }
        }
        // No look at `required` here, because every field in variant_fields is required.
        for (size_t i = 0; i < fields.size(); ++i)
            if (!seen[i]) return fail("missing field `" + std::string(fields[i].name) + "`");
        return true;
    }
};

// Characters without a visible form: controls, format characters, separators
// other than the space, private-use, surrogate and unassigned code points.
bool invisible(char32_t c) {
    // The plain space is a space separator too, so it must be let through before the switch.
    // Others of that class, such as U+00A0, count as invisible.
    if (c == ' ') return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Refuses an array as the outermost value: [] gives "invalid type: sequence, expected struct
// MailRules".
std::variant<MailRules, std::string> rules_from_value(const nlohmann::json& value) {
    Reader<ValueView> reader;
    MailRules out;
    if (!reader.document(value, false, out)) return std::move(reader.error);
    return out;
}

// Takes an array as the outermost value too, so "[]" gives default rules. Text that does not parse
// gets one fixed message, while a tree of the wrong shape gets the Reader's detailed one.
std::variant<MailRules, std::string> rules_from_text_explained(std::string_view text) {
    auto tree = strict_json::parse(text);
    if (!tree) return std::string("not one JSON value");
    Reader<TextView> reader;
    MailRules out;
    if (!reader.document(*tree, true, out)) return std::move(reader.error);
    return out;
}

// For callers that only need to know whether the text holds rules; the reason for a failure is
// dropped.
std::optional<MailRules> rules_from_text(std::string_view text) {
    auto r = rules_from_text_explained(text);
    if (auto* rules = std::get_if<MailRules>(&r)) return std::move(*rules);
    return std::nullopt;
}

std::string quoted_form(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    out.reserve(text.size() + 2);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        // next_scalar moves `pos` past the character it returns, so the bytes from `start` to
        // `pos` are that character as written. The `continue` in the cases below goes on with this
        // loop, not the switch.
        char32_t c = unicode::next_scalar(text, pos);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (c == unicode::kReplacement && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
            // Bytes that are not UTF-8 show as the replacement character, so the
            // message stays UTF-8.
            out += "\xEF\xBF\xBD";
            continue;
        }
        if (!invisible(c)) {
            out.append(text.substr(start, pos - start));
            continue;
        }
        std::string hex;
        // Takes the lowest four bits each time and puts the digit in front: 0x200B grows as b, 0b,
        // 00b, 200b. There are no leading zeros, and zero itself would give no digits, but it was
        // already written as \0 above.
        for (char32_t v = c; v; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
        out += "\\u{" + hex + "}";
    }
    out += '"';
    return out;
}

}  // namespace pevo_core::sieve
