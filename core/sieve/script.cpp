#include "core/sieve/script.h"

#include "core/base64.h"
#include "core/json_text.h"
#include "core/unicode.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <vector>

namespace pevo_core::sieve {

namespace {

// The Sieve extensions the script may use, in the order of its require list.
enum Capability : unsigned {
    kFileinto,
    kCopy,
    kImap4flags,
    kBody,
    kDate,
    kRelational,
    kVacation,
    kInclude,
    kCapabilityCount,
};
constexpr std::array<std::string_view, kCapabilityCount> kCapabilityNames = {
    "fileinto", "copy", "imap4flags", "body", "date", "relational", "vacation", "include"};

using Capabilities = std::array<bool, kCapabilityCount>;

constexpr std::string_view kIncludePrefix = "include :personal ";

std::string auto_reply_block(const AutoReply& r, std::string_view account_address, Capabilities& uses) {
    uses[kVacation] = true;
    std::string zone = r.zone ? " :zone " + sieve_quote(*r.zone) : "";
    std::vector<std::string> tests;
    // RFC 5260 currentdate with RFC 5231 :value, compared on the "date" part.
    if (r.start) tests.push_back("currentdate" + zone + " :value \"ge\" \"date\" " + sieve_quote(*r.start));
    if (r.end) tests.push_back("currentdate" + zone + " :value \"le\" \"date\" " + sieve_quote(*r.end));

    // RFC 5230 allows servers to refuse :days outside their own range; the
    // document keeps what the user gave.
    std::uint32_t days = std::clamp<std::uint32_t>(r.days, 1, 30);
    std::string action = "vacation :days " + std::to_string(days);
    if (!r.subject.empty()) action += " :subject " + sieve_quote(r.subject);
    if (!account_address.empty()) action += " :addresses [" + sieve_quote(account_address) + "]";
    action += " " + sieve_quote(r.message) + ";";

    if (tests.empty()) return action + "\n";
    uses[kDate] = uses[kRelational] = true;
    std::string block = "if allof (\n  ";
    for (size_t i = 0; i < tests.size(); ++i) {
        if (i) block += ",\n  ";
        block += tests[i];
    }
    return block + "\n) {\n  " + action + "\n}\n";
}

std::string header_argument(ConditionField f) {
    switch (f) {
        case ConditionField::From: return "\"from\"";
        case ConditionField::To: return "\"to\"";
        case ConditionField::Cc: return "\"cc\"";
        case ConditionField::ToOrCc: return "[\"to\", \"cc\"]";
        case ConditionField::Subject: return "\"subject\"";
        case ConditionField::Body: return "";
    }
    return "";
}

std::string condition_test(const RuleCondition& c, Capabilities& uses) {
    std::string v = sieve_quote(c.value);
    if (c.field == ConditionField::Body) {
        uses[kBody] = true;  // RFC 5173
        switch (c.op) {
            case ConditionOp::Is: return "body :text :is " + v;
            case ConditionOp::Contains: return "body :text :contains " + v;
            case ConditionOp::NotContains: return "not body :text :contains " + v;
        }
    }
    std::string h = header_argument(c.field);
    switch (c.op) {
        // Only "is" compares the address itself; "contains" searches the whole
        // header text, display names included.
        case ConditionOp::Is:
            return (c.field == ConditionField::Subject ? "header :is " : "address :is ") + h + " " + v;
        case ConditionOp::Contains: return "header :contains " + h + " " + v;
        case ConditionOp::NotContains: return "not header :contains " + h + " " + v;
    }
    return "";
}

std::string rule_block(const MailRule& rule, Capabilities& uses) {
    std::string block;
    if (rule.conditions.empty()) {
        block = "if true {\n";
    } else {
        block = rule.match_all ? "if allof (\n" : "if anyof (\n";
        for (size_t i = 0; i < rule.conditions.size(); ++i) {
            if (i) block += ",\n";
            block += "  " + condition_test(rule.conditions[i], uses);
        }
        block += "\n) {\n";
    }
    // Flags first, so that they are set on the message before it is filed or
    // redirected (RFC 5232).
    for (const auto& a : rule.actions) {
        if (std::holds_alternative<MarkRead>(a)) {
            uses[kImap4flags] = true;
            block += "  addflag \"\\\\Seen\";\n";
        } else if (std::holds_alternative<Flag>(a)) {
            uses[kImap4flags] = true;
            block += "  addflag \"\\\\Flagged\";\n";
        }
    }
    for (const auto& a : rule.actions) {
        if (auto* m = std::get_if<MoveTo>(&a)) {
            uses[kFileinto] = true;
            block += "  fileinto " + sieve_quote(m->folder) + ";\n";
        } else if (auto* c = std::get_if<CopyTo>(&a)) {
            uses[kFileinto] = uses[kCopy] = true;  // RFC 3894
            block += "  fileinto :copy " + sieve_quote(c->folder) + ";\n";
        } else if (auto* f = std::get_if<Forward>(&a)) {
            if (f->keep_copy) {
                uses[kCopy] = true;
                block += "  redirect :copy " + sieve_quote(f->to) + ";\n";
            } else {
                block += "  redirect " + sieve_quote(f->to) + ";\n";
            }
        }
    }
    if (rule.stop) block += "  stop;\n";
    return block + "}\n";
}

// The rules JSON is written here rather than through a JSON tree: its bytes
// are fixed (key order, escapes) and it carries every text of the document.
void put_string(std::string& out, std::string_view s) { append_json_string(out, s); }

void put_key(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

void put_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

void put_optional(std::string& out, const std::optional<std::string>& s) {
    if (s) put_string(out, *s);
    else out += "null";
}

void put_action(std::string& out, const RuleAction& a) {
    out += "{\"type\":\"";
    out += action_type(a);
    out += '"';
    if (auto* m = std::get_if<MoveTo>(&a)) {
        out += ",\"folder\":";
        put_string(out, m->folder);
    } else if (auto* c = std::get_if<CopyTo>(&a)) {
        out += ",\"folder\":";
        put_string(out, c->folder);
    } else if (auto* f = std::get_if<Forward>(&a)) {
        out += ",\"to\":";
        put_string(out, f->to);
        out += ",\"keepCopy\":";
        put_bool(out, f->keep_copy);
    }
    out += '}';
}

// Bytes of the document's texts plus the JSON around them, so that the large
// buffers are allocated once (page faults dominate copying at these sizes).
size_t json_size_estimate(const MailRules& rules) {
    const AutoReply& r = rules.auto_reply;
    size_t n = 160 + r.subject.size() + r.message.size();
    for (const auto& rule : rules.rules) {
        n += 100 + rule.id.size() + rule.name.size();
        for (const auto& c : rule.conditions) n += 40 + c.value.size();
        for (const auto& a : rule.actions) {
            n += 40;
            if (auto* m = std::get_if<MoveTo>(&a)) n += m->folder.size();
            if (auto* c = std::get_if<CopyTo>(&a)) n += c->folder.size();
            if (auto* f = std::get_if<Forward>(&a)) n += f->to.size();
        }
    }
    return n + n / 8;  // room for escapes
}

// Compact UTF-8 JSON, keys in declaration order, every key written.
std::string rules_json(const MailRules& rules) {
    std::string out;
    out.reserve(json_size_estimate(rules));
    const AutoReply& r = rules.auto_reply;
    out += "{\"autoReply\":{";
    put_key(out, "enabled");
    put_bool(out, r.enabled);
    out += ',';
    put_key(out, "subject");
    put_string(out, r.subject);
    out += ',';
    put_key(out, "message");
    put_string(out, r.message);
    out += ',';
    put_key(out, "start");
    put_optional(out, r.start);
    out += ',';
    put_key(out, "end");
    put_optional(out, r.end);
    out += ',';
    put_key(out, "zone");
    put_optional(out, r.zone);
    out += ',';
    put_key(out, "days");
    out += std::to_string(r.days);
    out += "},\"rules\":[";
    for (size_t i = 0; i < rules.rules.size(); ++i) {
        const MailRule& rule = rules.rules[i];
        if (i) out += ',';
        out += '{';
        put_key(out, "id");
        put_string(out, rule.id);
        out += ',';
        put_key(out, "name");
        put_string(out, rule.name);
        out += ',';
        put_key(out, "enabled");
        put_bool(out, rule.enabled);
        out += ',';
        put_key(out, "matchAll");
        put_bool(out, rule.match_all);
        out += ",\"conditions\":[";
        for (size_t k = 0; k < rule.conditions.size(); ++k) {
            const RuleCondition& c = rule.conditions[k];
            if (k) out += ',';
            out += "{\"field\":\"";
            out += field_name(c.field);
            out += "\",\"op\":\"";
            out += op_name(c.op);
            out += "\",\"value\":";
            put_string(out, c.value);
            out += '}';
        }
        out += "],\"actions\":[";
        for (size_t k = 0; k < rule.actions.size(); ++k) {
            if (k) out += ',';
            put_action(out, rule.actions[k]);
        }
        out += "],";
        put_key(out, "stop");
        put_bool(out, rule.stop);
        out += '}';
    }
    out += "]}";
    return out;
}

// RFC 4648 base64 with its padding, nothing else: no white space, no missing
// or extra "=", no bits set past the data. Only the one canonical spelling of
// some bytes is read, so a payload that decodes also encodes back to itself.
std::optional<std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return std::string();
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    out.resize(static_cast<size_t>(n) - padding);
    if (base64::encode(out) != text) return std::nullopt;
    return out;
}

// The lines of a text: split at LF, a CR before the LF dropped, a last line
// without LF counted.
template <typename F>
void each_line(std::string_view text, F&& f) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t lf = text.find('\n', pos);
        std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!f(line)) return;
        if (lf == std::string_view::npos) return;
        pos = lf + 1;
        if (pos == text.size()) return;  // the text ended with its LF
    }
}

// trim_text of the payload. The payload may be megabytes, and the usual end is
// ASCII: only a line that then still ends in a non-ASCII byte is walked whole.
std::string_view trim_payload(std::string_view s) {
    s = unicode::trim_white_space_start(s);
    while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0x80) s = unicode::trim_white_space_end(s);
    return s;
}

void append_rules_line(std::string& out, const MailRules& rules) {
    std::string json = rules_json(rules);
    out.reserve(out.size() + kRulesLineMarker.size() + 1 + base64::encoded_size(json.size()) + 1);
    out += kRulesLineMarker;
    out += ' ';
    base64::append(out, json);
}

}  // namespace

std::string sieve_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    out += '"';
    size_t run = 0;  // start of the bytes still to copy unchanged
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\r' && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '\r':
                out += '\n';
                if (i + 1 < text.size() && text[i + 1] == '\n') run = ++i + 1;
                break;
            case '"': out += "\\\""; break;
            default: out += "\\\\"; break;
        }
    }
    out.append(text.substr(run));
    out += '"';
    return out;
}

std::string encode_rules_line(const MailRules& rules) {
    std::string line;
    append_rules_line(line, rules);
    return line;
}

std::string render_sieve_script(const MailRules& rules, std::string_view account_address,
                                std::optional<std::string_view> included) {
    // The blocks are written first, since they decide the require list above them.
    Capabilities uses{};
    std::string body;
    body.reserve(json_size_estimate(rules));
    auto add_block = [&](const std::string& block) {
        body += '\n';  // the empty line above every block
        body += block;
    };
    if (rules.auto_reply.enabled) add_block(auto_reply_block(rules.auto_reply, account_address, uses));
    for (const auto& rule : rules.rules)
        if (rule.enabled) add_block(rule_block(rule, uses));
    if (included) {
        uses[kInclude] = true;  // RFC 6609
        add_block(std::string(kIncludePrefix) + sieve_quote(*included) + ";\n");
    }

    std::string script;
    script.reserve(kScriptBanner.size() + kRulesLineMarker.size() + base64::encoded_size(json_size_estimate(rules)) +
                   body.size() + 160);
    script += kScriptBanner;
    script += '\n';
    append_rules_line(script, rules);
    script += '\n';
    bool first = true;
    for (unsigned i = 0; i < kCapabilityCount; ++i) {
        if (!uses[i]) continue;
        script += first ? "require [\"" : ", \"";
        script += kCapabilityNames[i];
        script += '"';
        first = false;
    }
    if (!first) script += "];\n";
    script += body;
    return script;
}

std::optional<MailRules> parse_rules_line(std::string_view script) {
    std::optional<std::string_view> found;
    each_line(script, [&](std::string_view line) {
        if (line.starts_with(kRulesLineMarker)) {
            found = line;
            return false;
        }
        if (line.starts_with('#') || unicode::trim_white_space(line).empty()) return true;
        return false;  // the first Sieve command: no rules line can follow
    });
    if (!found) return std::nullopt;
    auto payload = trim_payload(found->substr(kRulesLineMarker.size()));
    auto json = base64_decode_strict(payload);
    if (!json) return std::nullopt;
    return rules_from_text(*json);
}

std::optional<std::string> find_included_script(std::string_view script) {
    std::string_view text = unicode::trim_white_space_end(script);
    size_t lf = text.rfind('\n');
    std::string_view line = unicode::trim_white_space(lf == std::string_view::npos ? text : text.substr(lf + 1));
    if (!line.starts_with(kIncludePrefix) || line.size() <= kIncludePrefix.size() + 1 ||
        line[kIncludePrefix.size()] != '"')
        return std::nullopt;
    std::string name;
    size_t pos = kIncludePrefix.size() + 1;
    while (true) {
        if (pos >= line.size()) return std::nullopt;  // no closing quote
        char c = line[pos++];
        if (c == '"') break;
        if (c == '\\') {
            if (pos >= line.size()) return std::nullopt;
            c = line[pos++];
        }
        name += c;
    }
    if (unicode::trim_white_space(line.substr(pos)) != ";") return std::nullopt;
    return name;
}

std::string rules_to_json(const MailRules& rules) { return rules_json(rules); }

}  // namespace pevo_core::sieve
