// The readers of a script found on the server, on arbitrary bytes: no crash,
// a document found writes a rules line that reads back the same, and a name
// found is found again in an include line written for it.
#include "core/sieve/script.h"

#include <cstdint>
#include <cstdlib>

using namespace pevo_core::sieve;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view script(reinterpret_cast<const char*>(data), size);

    if (auto doc = parse_rules_line(script)) {
        auto again = parse_rules_line(encode_rules_line(*doc));
        if (!again || *again != *doc) std::abort();
    }

    if (auto name = find_included_script(script)) {
        // The quoting turns CR into LF, so only names without one come back as they were.
        if (name->find('\r') == std::string::npos) {
            std::string line = "keep;\ninclude :personal " + sieve_quote(*name) + ";\n";
            if (find_included_script(line) != *name) std::abort();
        }
    }
    return 0;
}
