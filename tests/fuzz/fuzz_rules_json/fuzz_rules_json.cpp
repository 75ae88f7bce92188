// Both rules readers on arbitrary bytes: they agree wherever both apply, and a
// document read renders a script whose rules line reads back to it.
#include "core/sieve/rules.h"
#include "core/sieve/script.h"
#include "core/sieve/validate.h"

#include <cstdint>
#include <cstdlib>

using namespace pevo_core::sieve;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto from_text = rules_from_text(text);

    auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_discarded()) {
        auto from_value = rules_from_value(value);
        // The text reader refuses repeated fields, which a parsed value cannot
        // show, and reads a two-element array the value reader refuses; past
        // that, a document one reads the other reads the same.
        if (from_text && value.is_object()) {
            auto* doc = std::get_if<MailRules>(&from_value);
            if (!doc || *doc != *from_text) std::abort();
        }
        if (auto* message = std::get_if<std::string>(&from_value); message && message->empty()) std::abort();
    }

    if (!from_text) return 0;
    (void)validate_rules(*from_text);
    std::string script = render_sieve_script(*from_text, "me@example.com", std::string_view("team"));
    if (script.find('\r') != std::string::npos || !script.ends_with("\n")) std::abort();
    auto back = parse_rules_line(script);
    if (!back || *back != *from_text) std::abort();
    if (find_included_script(script) != "team") std::abort();
    return 0;
}
