/*
 * Checks and copies single arguments out of a call's JSON object and words the refusal when one
 * does not fit. The typed readers share one path: find looks the key up, missing answers for an
 * absent key, wrong_type for a value of another type, and otherwise a copy is returned. Optional
 * readers take absent and null alike as nothing. No reader converts between types, so the text "5"
 * is not a number and 1 is not a boolean.
 */
#include "app/base/args.h"

#include <limits>

#include "app/base/answer.h"

namespace ovelta_lib::commands {

namespace {

constexpr std::string_view kText = "a string";
constexpr std::string_view kBool = "a boolean";
// wrong_type searches the expected wording for "unsigned 32-bit" to choose its out-of-range text,
// so rewording this also changes those refusals.
constexpr std::string_view kU32 = "an unsigned 32-bit integer";

bool is_u32(const nlohmann::json& v) {
    // A negative or fractional number is a wrong type; so is a float that
    // happens to be whole (5.0), as the page never sends UIDs that way.
    constexpr uint64_t max = std::numeric_limits<uint32_t>::max();
    // 4294967295 passes and 4294967296 does not.
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= max;
    // The reader gives non-negative numbers as unsigned; values built in code may be signed.
    if (v.is_number_integer()) return v.get<int64_t>() >= 0 && static_cast<uint64_t>(v.get<int64_t>()) <= max;
    return false;
}

}  // namespace

// Keeps only a view of the name and a pointer to the JSON, so both must outlive this object.
// Values already read are copies and do not depend on it.
Args::Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(&args) {}

// The pointer leads into the caller's JSON and is null for an absent key. A key that holds null
// still gives a pointer, which is how the readers tell the two apart.
const nlohmann::json* Args::find(std::string_view key) const {
    if (!args_->is_object()) return nullptr;
    auto it = args_->find(key);
    return it == args_->end() ? nullptr : &*it;
}

ArgError Args::missing(std::string_view key) const {
    return {router::invalid_args_text(key, command_, router::missing_key_text(command_, key))};
}

// Names the type found, not the value. For a u32 key, -1 gives "invalid type: integer, expected an
// unsigned 32-bit integer", and 5.0 gives "invalid type: floating point number" with the same
// ending.
ArgError Args::wrong_type(std::string_view key, const nlohmann::json& found, std::string_view expected) const {
    std::string reason = "invalid type: ";
    reason += json_type_name(found);
    // 4294967296 has the right type but is too large, so the reason becomes "invalid value:
    // integer out of range" before the expected part is added.
    if (found.is_number_unsigned() && expected.find("unsigned 32-bit") != std::string_view::npos)
        reason = "invalid value: integer out of range";
    reason += ", expected ";
    reason += expected;
    return {router::invalid_args_text(key, command_, reason)};
}

ArgResult<std::string> Args::text(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return missing(key);
    if (!v->is_string()) return wrong_type(key, *v, kText);
    return v->get<std::string>();
}

ArgResult<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return wrong_type(key, *v, kText);
    return std::optional<std::string>(v->get<std::string>());
}

ArgResult<bool> Args::boolean(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return missing(key);
    if (!v->is_boolean()) return wrong_type(key, *v, kBool);
    return v->get<bool>();
}

ArgResult<uint32_t> Args::u32(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return missing(key);
    if (!is_u32(*v)) return wrong_type(key, *v, kU32);
    // is_u32 has limited the value to 0 through 4294967295, so it fits int64_t and the cast loses
    // nothing, whether the JSON holds it as signed or unsigned.
    return static_cast<uint32_t>(v->get<int64_t>());
}

ArgResult<std::optional<uint32_t>> Args::optional_u32(std::string_view key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::optional<uint32_t>();
    if (!is_u32(*v)) return wrong_type(key, *v, kU32);
    return std::optional<uint32_t>(static_cast<uint32_t>(v->get<int64_t>()));
}

// One bad element refuses the whole list, and the text names the key but not the position. An
// empty array gives an empty list; order and duplicates are kept.
ArgResult<std::vector<uint32_t>> Args::u32_list(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return missing(key);
    constexpr std::string_view expected = "an array of unsigned 32-bit integers";
    if (!v->is_array()) return wrong_type(key, *v, expected);
    std::vector<uint32_t> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        if (!is_u32(e)) return wrong_type(key, e, expected);
        out.push_back(static_cast<uint32_t>(e.get<int64_t>()));
    }
    return out;
}

ArgResult<std::vector<std::string>> Args::text_list(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return missing(key);
    constexpr std::string_view expected = "an array of strings";
    if (!v->is_array()) return wrong_type(key, *v, expected);
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        if (!e.is_string()) return wrong_type(key, e, expected);
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Returns a full copy of the value, nested content included; present is the check that copies
// nothing.
ArgResult<nlohmann::json> Args::value(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return missing(key);
    if (v->is_null()) return wrong_type(key, *v, "a value");
    return *v;
}

ArgResult<void> Args::present(std::string_view key) const {
    if (!find(key)) return missing(key);
    return pevo_core::ok();
}

// Null and absent look the same to the caller here. Where null has a meaning of its own, the key
// has to be examined another way.
ArgResult<std::optional<nlohmann::json>> Args::optional_value(std::string_view key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(*v);
}

ArgResult<nlohmann::json> Args::object(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return missing(key);
    if (!v->is_object()) return wrong_type(key, *v, "an object");
    return *v;
}

// Signed and unsigned numbers are both "integer", since that split is the JSON library's own. The
// views point at literals and stay valid.
std::string_view json_type_name(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "boolean";
        case nlohmann::json::value_t::number_integer: return "integer";
        case nlohmann::json::value_t::number_unsigned: return "integer";
        case nlohmann::json::value_t::number_float: return "floating point number";
        case nlohmann::json::value_t::string: return "string";
        case nlohmann::json::value_t::array: return "array";
        case nlohmann::json::value_t::object: return "object";
        default: return "value";
    }
}

ArgError arg_refusal(std::string_view command, std::string_view key, std::string_view reason) {
    return {router::invalid_args_text(key, command, reason)};
}

// For code that has no Args at hand. Unlike Args::wrong_type it has no out-of-range wording:
// 4294967296 is reported here as "invalid type: integer".
ArgError wrong_type_refusal(std::string_view command, std::string_view key, const nlohmann::json& found,
                            std::string_view expected) {
    std::string reason = "invalid type: ";
    reason.append(json_type_name(found)).append(", expected ").append(expected);
    return arg_refusal(command, key, reason);
}

}  // namespace ovelta_lib::commands
