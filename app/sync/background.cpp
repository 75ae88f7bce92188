#include "app/sync/background.h"

#include "core/log.h"

namespace ovelta_lib::background {

void start_sync(App&, const store::AccountRecord& account) {
    // The inbox watcher comes with background sync; until then new mail is
    // seen only when the interface asks.
    pevo_core::log::get("ovelta_lib::sync")->debug("no inbox watcher for account {} in this build", account.id);
}

void emit_mail_event(App& app, nlohmann::ordered_json event) {
    if (!app.shell) return;
    (void)app.shell->emit_to("main", "mail-event", std::move(event));
}

}  // namespace ovelta_lib::background
