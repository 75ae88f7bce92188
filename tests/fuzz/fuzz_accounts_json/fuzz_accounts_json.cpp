// Whatever the reader accepts, the writer writes back, and the reader accepts
// that again with the same records.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto list = ovelta_lib::store::parse_account_list(text);
    if (!list) return 0;
    std::string written = ovelta_lib::store::serialize_account_list(*list);
    auto again = ovelta_lib::store::parse_account_list(written);
    if (!again || *again != *list) std::abort();
    if (ovelta_lib::store::serialize_account_list(*again) != written) std::abort();
    return 0;
}
