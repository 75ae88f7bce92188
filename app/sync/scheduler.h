// The per-account scheduler: a task that once a tick sends the account's due
// scheduled drafts, records their recipients as recent contacts and tells the
// main window what it did; it ends when asked to stop or when its account is
// no longer stored.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "app/state/state.h"
#include "app/store/store.h"
#include "core/schedule.h"
#include "core/snooze.h"

namespace ovelta_lib::schedule {

inline constexpr std::chrono::seconds kTickPeriod{60};

// (Re)starts the account's scheduler with the given tick period: the one
// registered before is asked to stop and left to finish on its own. The
// first pass starts at once.
void start_scheduler_every(App& app, const std::string& account_id, std::chrono::milliseconds period);

// When the tick after one due at `deadline` and taken at `taken` is due: a
// period after the deadline, or, when that moment has passed already (a pass
// outlasted the period), a period after `taken`. Missed ticks are delayed,
// never replayed.
std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point deadline,
                                                std::chrono::steady_clock::time_point taken,
                                                std::chrono::milliseconds period);

// The events of a sending step, in the order they go out: each folder it
// touched once ("folderChanged"), then one notice per outcome; keys in
// ascending byte order.
std::vector<nlohmann::ordered_json> sending_events(const std::string& account_id,
                                                   const std::vector<pevo_core::schedule::ScheduledOutcome>& outcomes);

// The events of a waking step that woke messages: "folderChanged" for INBOX,
// then for each folder it names, each once.
std::vector<nlohmann::ordered_json> waking_events(const std::string& account_id,
                                                  const pevo_core::snooze::Woken& woken);

}  // namespace ovelta_lib::schedule
