// The rules document: one account's server-side mail rules and automatic
// reply, as the interface edits it and as the program's Sieve script carries
// it on its rules line. Fields are declared in the order of their JSON keys,
// which is the order every writer of the document follows.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pevo_core::sieve {

// The automatic reply, rendered as a Sieve vacation action while enabled.
struct AutoReply {
    bool enabled = false;
    std::string subject;  // empty: the reply carries no subject of its own
    std::string message;
    std::optional<std::string> start;  // YYYY-MM-DD, first day of the period
    std::optional<std::string> end;    // YYYY-MM-DD, last day of the period
    std::optional<std::string> zone;   // +hhmm or -hhmm
    std::uint32_t days = 1;            // kept as given; only the script clamps it

    bool operator==(const AutoReply&) const = default;
};

enum class ConditionField : std::uint8_t { From, To, Cc, ToOrCc, Subject, Body };
enum class ConditionOp : std::uint8_t { Contains, NotContains, Is };

struct RuleCondition {
    ConditionField field = ConditionField::From;
    ConditionOp op = ConditionOp::Contains;
    std::string value;

    bool operator==(const RuleCondition&) const = default;
};

struct MoveTo {
    std::string folder;
    bool operator==(const MoveTo&) const = default;
};
struct CopyTo {
    std::string folder;
    bool operator==(const CopyTo&) const = default;
};
struct MarkRead {
    bool operator==(const MarkRead&) const = default;
};
struct Flag {
    bool operator==(const Flag&) const = default;
};
struct Forward {
    std::string to;
    bool keep_copy = false;
    bool operator==(const Forward&) const = default;
};

// The alternatives in the order of their JSON names in kActionTypes.
using RuleAction = std::variant<MoveTo, CopyTo, MarkRead, Flag, Forward>;

struct MailRule {
    std::string id;    // the interface's own identifier, never interpreted
    std::string name;  // shown to the user, never interpreted
    bool enabled = true;
    bool match_all = true;
    std::vector<RuleCondition> conditions;  // none: every message matches
    std::vector<RuleAction> actions;
    bool stop = false;

    bool operator==(const MailRule&) const = default;
};

struct MailRules {
    AutoReply auto_reply;
    std::vector<MailRule> rules;  // in the order the server applies them

    bool operator==(const MailRules&) const = default;
};

// JSON names, in declaration order (also the order of the "expected one of" lists).
inline constexpr std::string_view kFieldNames[] = {"from", "to", "cc", "toOrCc", "subject", "body"};
inline constexpr std::string_view kOpNames[] = {"contains", "notContains", "is"};
inline constexpr std::string_view kActionTypes[] = {"moveTo", "copyTo", "markRead", "flag", "forward"};

inline std::string_view field_name(ConditionField f) { return kFieldNames[static_cast<size_t>(f)]; }
inline std::string_view op_name(ConditionOp o) { return kOpNames[static_cast<size_t>(o)]; }
inline std::string_view action_type(const RuleAction& a) { return kActionTypes[a.index()]; }

// Reads the save command's argument, an already parsed JSON value. A failure
// gives the first problem as one English sentence, without a position.
// Only an object is a document here; the two-element array form is the text
// reader's alone.
std::variant<MailRules, std::string> rules_from_value(const nlohmann::json& value);

// Reads one JSON text (the decoded rules line), followed by nothing but JSON
// white space. Any failure gives nothing, and why is never shown. Object
// members given twice are seen, so a field given twice is refused.
std::optional<MailRules> rules_from_text(std::string_view text);

// As rules_from_text, with the message rules_from_value would give for the
// same document; for tests and diagnostics, where the message is wanted.
std::variant<MailRules, std::string> rules_from_text_explained(std::string_view text);

// The quoted form of a text used inside user messages: double quotes around
// it, `"` and `\` escaped, \t \n \r \0 for those, \u{hex} for every other
// character without a visible form, everything else as it is.
std::string quoted_form(std::string_view text);

}  // namespace pevo_core::sieve
