// "accounts.json": the strict reader and the byte-exact writer.
#include <array>
#include <charconv>

#include "app/store/store.h"
#include "app/store/pretty_json.h"
#include "core/strict_json.h"

namespace ovelta_lib::store {

using pevo_core::strict_json::Node;
using pretty_json::indent;
using pretty_json::member;
using pretty_json::write_string;
using pretty_json::write_value;

std::string_view security_text(Security s) {
    switch (s) {
        case Security::Tls: return "tls";
        case Security::Starttls: return "starttls";
        case Security::Plain: return "plain";
    }
    // Reached only by a value outside the enumerators, since each of them returns from the switch.
    return "tls";
}

namespace {

// The order matters: an index here is the case number in read_field and the position in a record
// stored as an array. The required names come first, so a new optional field belongs at the end,
// with a new case beside it.
constexpr std::array<std::string_view, 12> kFields = {
    "id",           "email", "displayName", "providerId", "providerName", "imap",
    "smtp",         "color", "signature",   "signatures", "templates",    "categories",
};
constexpr size_t kRequiredFields = 8;

std::optional<Security> read_security(const Node& n) {
    // The match is exact and case-sensitive: "TLS" gives nothing, and the endpoint that holds it
    // is then refused.
    auto from_text = [](std::string_view t) -> std::optional<Security> {
        if (t == "tls") return Security::Tls;
        if (t == "starttls") return Security::Starttls;
        if (t == "plain") return Security::Plain;
        return std::nullopt;
    };
    if (n.is_string()) return from_text(n.text);
    // The tagged form {"tls": null} names the same value.
    if (n.kind == Node::Kind::Object && n.members.size() == 1 && n.members[0].second.is_null())
        return from_text(n.members[0].first);
    return std::nullopt;
}

// Accepts an array in the order host, port, security, or an object with those members in any
// order. Both forms only set the three pointers, so one set of checks below serves both: ["h",
// 993, "tls"] and {"port": 993, "security": "tls", "host": "h"} give the same endpoint.
std::optional<Endpoint> read_endpoint(const Node& n) {
    const Node* host = nullptr;
    const Node* port = nullptr;
    const Node* security = nullptr;
    if (n.kind == Node::Kind::Array) {
        if (n.items.size() != 3) return std::nullopt;
        host = &n.items[0];
        port = &n.items[1];
        security = &n.items[2];
    } else if (n.kind == Node::Kind::Object) {
        for (auto& [key, value] : n.members) {
            // `slot` points at the pointer to fill, so a pointer that is no longer null shows that
            // the member was given before, and the endpoint is refused.
            const Node** slot = key == "host" ? &host : key == "port" ? &port : key == "security" ? &security : nullptr;
            if (!slot) continue;  // other members are skipped
            if (*slot) return std::nullopt;
            *slot = &value;
        }
        if (!host || !port || !security) return std::nullopt;
    } else {
        return std::nullopt;
    }
    Endpoint e;
    if (!host->is_string()) return std::nullopt;
    e.host = host->text;
    // The bound is the largest uint16_t, which keeps the cast below from cutting off digits.
    auto p = port->whole_number(65535);
    if (!p) return std::nullopt;
    e.port = static_cast<uint16_t>(*p);
    auto s = read_security(*security);
    if (!s) return std::nullopt;
    e.security = *s;
    return e;
}

// Stores one value in the field that `index` selects in kFields. On false the record may already
// be partly filled, so read_record drops it whole.
bool read_field(AccountRecord& r, size_t index, const Node& v) {
    auto text = [&](std::string& out) {
        if (!v.is_string()) return false;
        out = v.text;
        return true;
    };
    auto endpoint = [&](Endpoint& out) {
        auto e = read_endpoint(v);
        if (!e) return false;
        out = std::move(*e);
        return true;
    };
    // Never refuses: any JSON value is kept as it is, and null counts as an absent field.
    auto value = [&](std::optional<nlohmann::json>& out) {
        if (v.is_null()) out.reset();
        else out = pevo_core::strict_json::to_value(v);
        return true;
    };
    switch (index) {
        case 0: return text(r.id);
        case 1: return text(r.email);
        case 2: return text(r.display_name);
        case 3: return text(r.provider_id);
        case 4: return text(r.provider_name);
        case 5: return endpoint(r.imap);
        case 6: return endpoint(r.smtp);
        case 7: return text(r.color);
        case 8: return text(r.signature);
        case 9: return value(r.signatures);
        case 10: return value(r.templates);
        case 11: return value(r.categories);
    }
    return false;
}

// An array is read by position and may stop after any field from the eighth on: nine items set
// everything up to signature and leave the last three empty. An object is read by name, in any
// order. One refused field refuses the record.
std::optional<AccountRecord> read_record(const Node& n) {
    AccountRecord r;
    if (n.kind == Node::Kind::Array) {
        if (n.items.size() < kRequiredFields || n.items.size() > kFields.size()) return std::nullopt;
        for (size_t i = 0; i < n.items.size(); ++i)
            if (!read_field(r, i, n.items[i])) return std::nullopt;
        return r;
    }
    if (n.kind != Node::Kind::Object) return std::nullopt;
    std::array<bool, kFields.size()> seen{};
    std::vector<std::string_view> names;
    // Unknown names are remembered too, so repeating one also refuses the record; given once, it
    // is passed over and not kept in the record.
    for (auto& [key, value] : n.members) {
        for (auto name : names)
            if (name == key) return std::nullopt;  // a member given twice refuses the file
        names.push_back(key);
        for (size_t i = 0; i < kFields.size(); ++i) {
            if (kFields[i] != key) continue;
            if (!read_field(r, i, value)) return std::nullopt;
            seen[i] = true;
        }
    }
    // Only the leading required names are checked; a missing optional one leaves its field as the
    // record was constructed.
    for (size_t i = 0; i < kRequiredFields; ++i)
        if (!seen[i]) return std::nullopt;
    return r;
}

void write_text_member(std::string& out, bool& first, int level, std::string_view key, std::string_view value) {
    member(out, first, level, key);
    write_string(out, value);
}

}  // namespace

// `level` is the depth of the member itself: called with 2, it puts host, port and security at 3
// and the closing brace back at 2. `inner` starts afresh because the nested object has its own
// first member, while `first` belongs to the enclosing one.
void write_endpoint(std::string& out, bool& first, int level, std::string_view name, const Endpoint& e) {
    member(out, first, level, name);
    out += '{';
    bool inner = true;
    write_text_member(out, inner, level + 1, "host", e.host);
    member(out, inner, level + 1, "port");
    out += std::to_string(e.port);
    write_text_member(out, inner, level + 1, "security", security_text(e.security));
    out += '\n';
    indent(out, level);
    out += '}';
}

// All or nothing: a single bad record gives nullopt rather than a shorter list, so a caller can
// tell an unreadable text from "[]", which gives an empty list.
std::optional<std::vector<AccountRecord>> parse_account_list(std::string_view content) {
    auto doc = pevo_core::strict_json::parse(content);
    if (!doc || doc->kind != Node::Kind::Array) return std::nullopt;
    std::vector<AccountRecord> list;
    list.reserve(doc->items.size());
    for (auto& item : doc->items) {
        auto r = read_record(item);
        if (!r) return std::nullopt;
        list.push_back(std::move(*r));
    }
    return list;
}

// Members are written in the order of kFields and as objects, whichever form was read. The text
// fields and both endpoints are written even when empty, which read_record relies on for the
// required ones.
std::string serialize_account_list(const std::vector<AccountRecord>& accounts) {
    // Without this case an empty list would come out as "[", a line break and "]".
    if (accounts.empty()) return "[]";
    std::string out = "[";
    bool first_record = true;
    for (auto& r : accounts) {
        // The separator goes before a record, not after it, so the last one has no trailing comma.
        out += first_record ? "\n" : ",\n";
        first_record = false;
        indent(out, 1);
        out += '{';
        bool first = true;
        write_text_member(out, first, 2, "id", r.id);
        write_text_member(out, first, 2, "email", r.email);
        write_text_member(out, first, 2, "displayName", r.display_name);
        write_text_member(out, first, 2, "providerId", r.provider_id);
        write_text_member(out, first, 2, "providerName", r.provider_name);
        write_endpoint(out, first, 2, "imap", r.imap);
        write_endpoint(out, first, 2, "smtp", r.smtp);
        write_text_member(out, first, 2, "color", r.color);
        write_text_member(out, first, 2, "signature", r.signature);
        // Leaves the member out both for an unset field and for one that holds JSON null; the
        // reader turns null into unset, so the two mean the same when read back.
        auto optional_value = [&](std::string_view key, const std::optional<nlohmann::json>& v) {
            if (!v || v->is_null()) return;
            member(out, first, 2, key);
            write_value(out, *v, 2);
        };
        optional_value("signatures", r.signatures);
        optional_value("templates", r.templates);
        optional_value("categories", r.categories);
        out += '\n';
        indent(out, 1);
        out += '}';
    }
    // The text ends at the bracket, with no line break after it.
    out += "\n]";
    return out;
}

}  // namespace ovelta_lib::store
