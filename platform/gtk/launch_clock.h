// Where the launch time goes: the steps from the process start to the first
// rows of the inbox, written at debug level with their time since the start.
#pragma once

#include <string_view>

namespace ostrel_platform {

// Milliseconds since the kernel started the process (to its clock tick).
double ms_since_process_start();

// Writes "launch: {step} at {ms} ms" at debug level on the target.
void note_launch_step(std::string_view target, std::string_view step);

}  // namespace ostrel_platform
