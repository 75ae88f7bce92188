// The program's own Sieve script: written from a rules document, and read
// back only through its rules line, the second line, which carries the whole
// document as base64 JSON. The Sieve text below it is derived and never
// parsed. Pure functions: the same inputs always give the same bytes.
#pragma once

#include "core/sieve/rules.h"

#include <optional>
#include <string>
#include <string_view>

namespace pevo_core::sieve {

inline constexpr std::string_view kScriptBanner =
    "# Ostrel Mail rules \xE2\x80\x94 managed by the Ostrel Mail app; edits here are overwritten.";
inline constexpr std::string_view kRulesLineMarker = "# ovelta-rules-v1:";

// The complete script for `rules`: banner, rules line, require list, the
// automatic reply, one block per enabled rule and, with `included`, an include
// of that script last. LF line ends, one final LF. The document must have
// passed validate_rules; nothing is checked here.
std::string render_sieve_script(const MailRules& rules, std::string_view account_address,
                                std::optional<std::string_view> included);

// A Sieve quoted string (RFC 5228 2.4.2): `"` and `\` escaped, CR LF and lone
// CR turned into LF, everything else as it is.
std::string sieve_quote(std::string_view text);

// The rules line without its LF: marker, a space, the compact JSON of the
// whole document in padded base64.
std::string encode_rules_line(const MailRules& rules);

// The document as compact JSON: keys in declaration order, every key written,
// absent optional texts as null (the JSON the rules line carries).
std::string rules_to_json(const MailRules& rules);

// The document on the script's rules line, found before the first Sieve
// command; nothing for a missing, damaged or foreign line. Never an error.
std::optional<MailRules> parse_rules_line(std::string_view script);

// A script counts as the program's own exactly when its rules line reads.
inline bool is_own_script(std::string_view script) { return parse_rules_line(script).has_value(); }

// The name included by the text's last line, `include :personal "name";`, or
// nothing when the last line is anything else.
std::optional<std::string> find_included_script(std::string_view script);

}  // namespace pevo_core::sieve
