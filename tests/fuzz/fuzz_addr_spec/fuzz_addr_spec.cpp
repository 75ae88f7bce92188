// The address checker on arbitrary bytes: it always answers, and what it
// accepts has both halves and nothing that could end a header line.
#include "core/address.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace pevo_core::address;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view s(reinterpret_cast<const char*>(data), size);
    auto problem = check_addr_spec(s);
    if (problem) {
        if (reason_text(*problem).empty()) std::abort();
        return 0;
    }
    size_t at = s.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == s.size()) std::abort();
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) std::abort();
    return 0;
}
