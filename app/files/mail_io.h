// Importing mail files into a folder and exporting a folder to an mbox file:
// the one job slot they share, their progress reports and the jobs themselves.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/command_error.h"
#include "app/state/state.h"

namespace ovelta_lib::files {

inline constexpr uint32_t kCountMax = 4294967295u;

// Counts reported to the interface stop at the top instead of wrapping.
inline uint32_t add_saturating(uint32_t a, uint64_t b) {
    uint64_t sum = static_cast<uint64_t>(a) + b;
    return sum > kCountMax ? kCountMax : static_cast<uint32_t>(sum);
}

// Claims the slot, forgetting a cancel request left over from an earlier
// job; "busy" while another import or export holds it (its cancel request
// untouched).
CommandResult<void> take_job_slot(state::JobSlot& slot);
void release_job_slot(state::JobSlot& slot);
inline bool cancel_requested(const state::JobSlot& slot) { return slot.cancel_requested.load(); }

// "mail-job-progress" {"job", "done"} to the main window only; whether it
// arrived is not looked at.
void emit_job_progress(App& app, std::string_view job, uint32_t done);

}  // namespace ovelta_lib::files
