// The documents whose scripts are compared byte for byte, and a maker of
// random documents that pass the checks; both also go through the real Sieve
// compiler.
#pragma once

#include "tests/unit/sieve/sieve_support.h"

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ostrel_test::sieve {

struct GoldenCase {
    std::string name;
    MailRules doc;
    std::string address;
    std::optional<std::string> included;
    std::string sieve;  // what follows the banner and the rules line
};

MailRules worked_example();
std::vector<GoldenCase> golden_cases();

// Texts from pieces that the quoting, the JSON and the line handling must all
// keep: quotes, backslashes, slashes, Arabic, an emoji, spaces of several kinds.
inline std::string random_text(std::mt19937& rng, size_t max_pieces, bool single_line) {
    static const std::vector<std::string> pieces = {
        "a", "Z", "7", " ", "\"", "\\", "/", "'", "@", ".", "-", "\xD8\xB3", "\xD9\x84", "\xF0\x9F\x93\xA7",
        "\xC2\xA0", "\xE2\x80\x94", "{", "}", "[", "]", ":", ",", "#", "=", "+"};
    static const std::vector<std::string> breaks = {"\n", "\r\n", "\t", "\r"};
    std::string s;
    size_t n = rng() % (max_pieces + 1);
    for (size_t i = 0; i < n; ++i) {
        if (!single_line && rng() % 8 == 0) s += breaks[rng() % breaks.size()];
        else s += pieces[rng() % pieces.size()];
    }
    return s;
}

// At least one character that is not white space.
inline std::string random_value(std::mt19937& rng, size_t max_pieces) { return "x" + random_text(rng, max_pieces, true); }

// The checks let a non-ASCII local part through; a server without SMTPUTF8
// support refuses it in a redirect, so the compiler tests leave it out.
inline std::string random_address(std::mt19937& rng, bool ascii_local = false) {
    static const std::vector<std::string> locals = {"a", "first.last", "x+tag", "o'neil", "\xD8\xB3\xD9\x84"};
    static const std::vector<std::string> domains = {"example.com", "b", "mail.example.org", "\xD9\x85.example"};
    return locals[rng() % (locals.size() - (ascii_local ? 1 : 0))] + "@" + domains[rng() % domains.size()];
}

inline std::string random_date(std::mt19937& rng, int year) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, static_cast<int>(rng() % 12) + 1,
                  static_cast<int>(rng() % 28) + 1);
    return buf;
}

inline MailRules random_valid_document(std::mt19937& rng, bool ascii_local = false) {
    MailRules d;
    AutoReply& r = d.auto_reply;
    r.enabled = rng() % 2 == 0;
    r.message = random_value(rng, 40) + random_text(rng, 20, false);
    r.subject = rng() % 3 == 0 ? "" : random_text(rng, 15, true);
    if (rng() % 2) r.start = random_date(rng, 2025);
    if (rng() % 2) r.end = random_date(rng, 2026);
    if (rng() % 2) {
        char z[8];
        std::snprintf(z, sizeof z, "%c%02d%02d", rng() % 2 ? '+' : '-', static_cast<int>(rng() % 24),
                      static_cast<int>(rng() % 60));
        r.zone = z;
    }
    // A disabled reply keeps any number of days; an enabled one is checked.
    static const std::uint32_t kAnyDays[] = {0, 1, 30, 31, 45, 4294967295u};
    r.days = r.enabled ? 1 + rng() % 30 : kAnyDays[rng() % std::size(kAnyDays)];
    if (!r.enabled && rng() % 2) r.zone = "UTC";

    size_t rule_count = rng() % 7;
    for (size_t i = 0; i < rule_count; ++i) {
        MailRule m;
        m.id = random_text(rng, 6, false);
        m.name = random_text(rng, 10, false);
        if (rng() % 5 == 0) m.name += std::string(1, '\0') + "\x01\x7F";
        m.enabled = rng() % 4 != 0;
        m.match_all = rng() % 2 == 0;
        m.stop = rng() % 3 == 0;
        size_t conditions = rng() % 5;
        for (size_t k = 0; k < conditions; ++k)
            m.conditions.push_back({static_cast<ConditionField>(rng() % 6), static_cast<ConditionOp>(rng() % 3),
                                    random_value(rng, 12)});
        size_t actions = 1 + rng() % 5;
        for (size_t k = 0; k < actions; ++k) {
            switch (rng() % 5) {
                case 0: m.actions.push_back(MoveTo{random_value(rng, 8)}); break;
                case 1: m.actions.push_back(CopyTo{random_value(rng, 8)}); break;
                case 2: m.actions.push_back(MarkRead{}); break;
                case 3: m.actions.push_back(Flag{}); break;
                default: m.actions.push_back(Forward{random_address(rng, ascii_local), rng() % 2 == 0}); break;
            }
        }
        d.rules.push_back(std::move(m));
    }
    return d;
}

}  // namespace ostrel_test::sieve
