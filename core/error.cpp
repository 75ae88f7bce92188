#include "core/error.h"

#include <array>

namespace pevo_core {

namespace {
constexpr std::array<std::string_view, kErrorKindCount> kPrefixes = {
    "authentication failed: ", "TLS error: ",      "TLS error: ",   "network error: ", "protocol error: ",
    "not found: ",             "SMTP error: ",     "parse error: ", "keywords full: ",
    "bad argument: ",
};
}  // namespace

std::string_view core_error_prefix(ErrorKind kind) { return kPrefixes[static_cast<size_t>(kind)]; }

std::string CoreError::display() const {
    std::string out(core_error_prefix(kind_));
    out += text_;
    return out;
}

}  // namespace pevo_core
