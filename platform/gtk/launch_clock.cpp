#include "platform/gtk/launch_clock.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "core/log.h"

namespace ostrel_platform {

namespace {

// Field 22 of /proc/self/stat: the start in clock ticks since boot. The
// command name (field 2) may hold spaces, so fields count from its ")".
double start_ms() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; fields >> field; ++i)
        if (i == 22) return std::stod(field) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return -1;
}

}  // namespace

double ms_since_process_start() {
    static const double start = start_ms();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    return start < 0 ? 0.0 : now_ms - start;
}

void note_launch_step(std::string_view target, std::string_view step) {
    auto log = pevo_core::log::get(target);
    if (log->should_log(spdlog::level::debug)) log->debug("launch: {} at {:.0f} ms", step, ms_since_process_start());
}

}  // namespace ostrel_platform
