// The one failure of the platform layer: the desktop's own words for what it
// could not do. Every fallible call here returns a PlatformResult.
#pragma once

#include <string>

#include "core/error.h"

namespace ostrel_platform {

struct PlatformError {
    std::string text;
    // The keyring answered that there is no such item (an answer, not a fault).
    bool no_entry = false;
    bool operator==(const PlatformError&) const = default;
};

template <typename T>
using PlatformResult = pevo_core::Result<T, PlatformError>;

}  // namespace ostrel_platform
