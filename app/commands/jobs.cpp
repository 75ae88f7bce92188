#include "app/commands/handlers.h"

namespace ovelta_lib::commands {

Outcome cancel_mail_job(const Call& call) {
    auto job = call.managed<state::JobSlot>("job");
    if (!job) return refuse(std::move(job).error());
    // The running job reads the flag between its steps; with no job running
    // there is nothing to cancel, and a stale flag must not stop the next one.
    if ((*job)->running.load()) (*job)->cancel_requested.store(true);
    return Outcome::ok(nullptr);
}

}  // namespace ovelta_lib::commands
