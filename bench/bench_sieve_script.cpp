// The rules document at the program's limits: 200 rules of 20 conditions and
// 10 actions each and an automatic reply of 20000 characters, validated,
// rendered into the Sieve script and read back from its rules line. Two
// shapes: texts of everyday length, and every text at its own limit (whose
// script is then larger than a server takes, but shows the worst case).
//
//   bench_sieve_script            all of them; "script_bytes" is the script's size
#include "core/sieve/rules.h"
#include "core/sieve/script.h"
#include "core/sieve/validate.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

using namespace pevo_core::sieve;

namespace {

// n characters, Latin and Arabic mixed, no control character.
std::string text_of(size_t n, size_t seed) {
    static const char* const kUnits[] = {"a", "b", " ", "\xD8\xB3", "\xD9\x84", "-", "\"", "\\", "7", "\xD8\xA7"};
    std::string s = "x";
    for (size_t i = 1; i < n; ++i) s += kUnits[(i * 7 + seed) % std::size(kUnits)];
    return s;
}

MailRules document_at_limits(bool longest_texts) {
    size_t value_chars = longest_texts ? kMaxConditionValueChars : 40;
    size_t folder_chars = longest_texts ? kMaxFolderChars : 24;
    MailRules d;
    d.auto_reply.enabled = true;
    d.auto_reply.subject = text_of(longest_texts ? kMaxReplySubjectChars : 30, 1);
    d.auto_reply.message = text_of(kMaxReplyMessageChars, 2);
    d.auto_reply.start = "2025-06-01";
    d.auto_reply.end = "2025-06-30";
    d.auto_reply.zone = "+0300";
    d.auto_reply.days = 7;
    for (size_t r = 0; r < kMaxRules; ++r) {
        MailRule rule;
        rule.id = "rule-" + std::to_string(r);
        rule.name = "Rule number " + std::to_string(r);
        rule.match_all = r % 2 == 0;
        rule.stop = r % 3 == 0;
        for (size_t c = 0; c < kMaxConditions; ++c)
            rule.conditions.push_back(
                {static_cast<ConditionField>(c % 6), static_cast<ConditionOp>(c % 3), text_of(value_chars, r + c)});
        for (size_t a = 0; a < kMaxActions; ++a) {
            switch (a % 5) {
                case 0: rule.actions.push_back(MoveTo{text_of(folder_chars, a)}); break;
                case 1: rule.actions.push_back(CopyTo{text_of(folder_chars, a + r)}); break;
                case 2: rule.actions.push_back(MarkRead{}); break;
                case 3: rule.actions.push_back(Flag{}); break;
                default: rule.actions.push_back(Forward{"someone" + std::to_string(a) + "@example.com", a % 2 == 0}); break;
            }
        }
        d.rules.push_back(std::move(rule));
    }
    if (!validate_rules(d)) std::abort();
    return d;
}

const MailRules& document(bool longest) {
    static const MailRules everyday = document_at_limits(false);
    static const MailRules longest_texts = document_at_limits(true);
    return longest ? longest_texts : everyday;
}

void BM_Validate(benchmark::State& state) {
    const auto& d = document(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(validate_rules(d));
}

void BM_Render(benchmark::State& state) {
    const auto& d = document(state.range(0) != 0);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string script = render_sieve_script(d, "me@example.com", std::string_view("team"));
        bytes = script.size();
        benchmark::DoNotOptimize(script);
    }
    state.counters["script_bytes"] = static_cast<double>(bytes);
}

// The rules line alone, the part of rendering that grows with every text.
void BM_RulesLine(benchmark::State& state) {
    const auto& d = document(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(encode_rules_line(d));
}

void BM_ReadBack(benchmark::State& state) {
    const auto& d = document(state.range(0) != 0);
    std::string script = render_sieve_script(d, "me@example.com", std::string_view("team"));
    for (auto _ : state) {
        auto back = parse_rules_line(script);
        if (!back) std::abort();
        benchmark::DoNotOptimize(back);
    }
    state.counters["script_bytes"] = static_cast<double>(script.size());
}

}  // namespace

BENCHMARK(BM_Validate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RulesLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
