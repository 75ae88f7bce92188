// Time limits short enough for tests against the scripted server, long
// enough for a loaded machine.
#pragma once

#include <chrono>

#include "core/net.h"

namespace ostrel_test {

inline pevo_core::net::Limits short_limits() {
    using namespace std::chrono_literals;
    pevo_core::net::Limits l;
    l.connect = 2s;
    l.greeting = 2s;
    l.read = 2s;
    l.write = 1s;
    l.logout = 300ms;
    l.close = 200ms;
    return l;
}

}  // namespace ostrel_test
