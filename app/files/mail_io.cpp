#include "app/files/mail_io.h"

namespace ovelta_lib::files {

CommandResult<void> take_job_slot(state::JobSlot& slot) {
    if (slot.running.exchange(true)) return command_fail("busy", "Another import or export is still running");
    slot.cancel_requested.store(false);
    return {};
}

void release_job_slot(state::JobSlot& slot) {
    slot.running.store(false);
    slot.cancel_requested.store(false);
}

void emit_job_progress(App& app, std::string_view job, uint32_t done) {
    nlohmann::ordered_json payload{{"job", job}, {"done", done}};
    (void)app.shell->emit_to("main", "mail-job-progress", std::move(payload));
}

}  // namespace ovelta_lib::files
