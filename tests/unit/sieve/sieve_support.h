// Small builders of rules documents and a look inside the rules line, shared
// by the tests of the rules readers, checks and script.
#pragma once

#include "core/sieve/rules.h"
#include "core/sieve/script.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel_test::sieve {

using namespace pevo_core::sieve;

inline std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The compact JSON that the rules line carries for a document.
inline std::string canonical_json(const MailRules& rules) {
    std::string line = encode_rules_line(rules);
    std::string b64 = line.substr(kRulesLineMarker.size() + 1);
    std::string out(b64.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) throw std::runtime_error("the rules line is not base64");
    size_t padding = b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

// A document read from JSON text by the value reader; throws when it does not read.
inline MailRules rules_of(const std::string& text) {
    auto r = rules_from_value(nlohmann::json::parse(text));
    if (auto* m = std::get_if<std::string>(&r)) throw std::runtime_error(*m);
    return std::get<MailRules>(std::move(r));
}

inline RuleCondition cond(ConditionField f, ConditionOp o, std::string v) { return {f, o, std::move(v)}; }

inline MailRule rule(std::vector<RuleCondition> conditions, std::vector<RuleAction> actions) {
    MailRule r;
    r.conditions = std::move(conditions);
    r.actions = std::move(actions);
    return r;
}

inline MailRules with_rules(std::vector<MailRule> rules) {
    MailRules d;
    d.rules = std::move(rules);
    return d;
}

// An enabled automatic reply with a message, nothing else set.
inline AutoReply reply(std::string message = "Away") {
    AutoReply r;
    r.enabled = true;
    r.message = std::move(message);
    return r;
}

inline MailRules with_reply(AutoReply r) {
    MailRules d;
    d.auto_reply = std::move(r);
    return d;
}

// A text of n copies of a character given as UTF-8.
inline std::string repeat(std::string_view unit, size_t n) {
    std::string s;
    s.reserve(unit.size() * n);
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
}

}  // namespace ostrel_test::sieve
