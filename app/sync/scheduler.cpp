/*
 * Runs a coroutine per account that, at each tick or wake signal, first sends the due scheduled
 * messages and then wakes the due snoozed ones, turning both results into events for the window.
 * Starting a scheduler takes the registered one out, spawns the coroutine and then stores an entry
 * holding its stop flag and signals. Retry state and snooze backoff live in per-account maps of
 * the application state, so a restarted scheduler goes on with them. Between passes the coroutine
 * holds only weak pointers, and it ends when the stop flag is set or when the app, the state or
 * the account is gone.
 */
#include "app/sync/scheduler.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>
#include <variant>

#include "app/sync/mail_events.h"

#include "app/state/blocking.h"
#include "app/state/scheduler_entry.h"
#include "app/state/teardown.h"
#include "app/store/contacts.h"
#include "app/sync/background.h"
#include "app/sync/schedule_mailbox.h"
#include "core/log.h"
#include "core/smtp.h"

namespace ovelta_lib::schedule {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;
using pevo_core::schedule::FailedOutcome;
using pevo_core::schedule::ScheduledOutcome;
using pevo_core::schedule::SentOutcome;
using Clock = std::chrono::steady_clock;

auto logger() { return pevo_core::log::get("ovelta_lib::schedule"); }

// Raises `ended` however the task finishes, also when its frame is destroyed
// unfinished, so that a removal waiting for it is never left hanging.
struct EndSignal {
    std::shared_ptr<state::Signal> ended;
    explicit EndSignal(std::shared_ptr<state::Signal> signal) : ended(std::move(signal)) {}
    // A copy would raise the signal a second time, the first of them while the task may still be
    // running.
    EndSignal(const EndSignal&) = delete;
    EndSignal& operator=(const EndSignal&) = delete;
    ~EndSignal() { state::raise(*ended); }
};

// An error returned by either step is logged and the pass goes on. An exception is not caught
// here: it reaches the loop in run_scheduler, so one thrown while sending skips the waking step
// too.
awaitable<void> run_pass(App& app, state::AppState& st, const store::AccountRecord& account,
                         const std::atomic<bool>& stop, pevo_core::schedule::RetryState& retry) {
    // Wall-clock time in whole seconds, rounded down. The ticks use the steady clock instead, so
    // setting the system time does not shift them.
    const int64_t now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
                            .time_since_epoch()
                            .count();
    const pevo_core::Address sender = pevo_core::smtp::sender_mailbox(account.email, account.display_name);
    AccountMailbox mailbox(app, st, account);
    auto sending = co_await pevo_core::schedule::send_due_scheduled(mailbox, sender, retry, stop, now);
    if (!sending) {
        logger()->debug("looking for scheduled messages failed: {}", sending.error().display());
    } else if (!sending->empty()) {
        const std::vector<ScheduledOutcome>& outcomes = *sending;
        store::Store& store = *st.store;
        // Runs on the blocking executor. Capturing locals by reference works because this frame
        // stays suspended, with them alive, until the co_await below returns.
        auto record = [&store, &outcomes]() -> CommandResult<void> {
            for (const auto& o : outcomes)
                if (const auto* sent = std::get_if<SentOutcome>(&o)) contacts::record_recipients(store, sent->recipients);
            return pevo_core::ok();
        };
        (void)co_await run_blocking(app.runtime->blocking(), record);
        // Comes after the recipients were recorded, so a window that reacts to an event does not
        // get ahead of that step.
        for (auto& event : sending_events(account.id, outcomes)) background::emit_mail_event(app, std::move(event));
    }
    // Waking comes after the sending step, also after a failed one.
    std::shared_ptr<state::SnoozeBackoff> backoff = st.snooze_backoff.with([&](auto& map) {
        // The slot is made on the account's first pass. The shared pointer is copied out because
        // the backoff is used across a co_await, after `with` has returned.
        auto& slot = map[account.id];
        if (!slot) slot = std::make_shared<state::SnoozeBackoff>();
        return slot;
    });
    // Read again because sending may have taken long; reusing `now` would judge the snoozed
    // messages by a time already past.
    const int64_t wake_now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
                                 .time_since_epoch()
                                 .count();
    const pevo_core::snooze::OnSession sessions = account_sessions(app, st, account);
    auto woken = co_await pevo_core::snooze::wake_due_snoozed(sessions, *backoff, stop, wake_now);
    if (!woken) {
        logger()->debug("waking snoozed messages failed: {}", woken.error().display());
    } else {
        for (auto& event : waking_events(account.id, *woken)) background::emit_mail_event(app, std::move(event));
    }
}

awaitable<void> run_scheduler(std::weak_ptr<App> weak_app, std::weak_ptr<state::AppState> weak_state,
                              std::string account_id, std::chrono::milliseconds period,
                              std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<state::Signal> wake,
                              std::shared_ptr<state::RetryState> retry, std::shared_ptr<state::Signal> ended) {
    // Declared first and so destroyed last among the locals: by the time `ended` is raised, the
    // timer and the strong pointers of a pass are gone.
    EndSignal end{std::move(ended)};
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // The first tick is due at once; a tick missed during a long pass is
    // taken as soon as the pass ends.
    Clock::time_point next = Clock::now();
    while (true) {
        bool ticked = true;
        // No wait when the deadline has passed, which is the case on the first round and after a
        // pass that outlasted the period.
        if (Clock::now() < next) {
            using namespace boost::asio::experimental::awaitable_operators;
            timer.expires_at(next);
            // Whichever finishes first cancels the other; index 0 is the timer, index 1 the wake
            // signal.
            auto woke = co_await (timer.async_wait(boost::asio::use_awaitable) ||
                                  wake->async_receive(boost::asio::use_awaitable));
            ticked = woke.index() == 0;
        }
        // A wake signal leaves the deadline alone. With a 60 s period, a wake 20 s after a tick
        // runs an extra pass, and the regular one still comes at 60 s.
        if (ticked) next = next_tick(next, Clock::now(), period);
        // Tested after the wait and before any work, so a wake that follows the setting of the
        // flag ends the task without another pass.
        if (stop->load()) co_return;
        // Held for the pass only: between passes the task keeps nothing alive.
        std::shared_ptr<App> app = weak_app.lock();
        std::shared_ptr<state::AppState> st = weak_state.lock();
        if (!app || !st) co_return;
        // Looked up anew, so that changed settings count from the next pass.
        std::optional<store::AccountRecord> account = store::find_account(*st->store, account_id);
        if (!account) co_return;
        try {
            co_await run_pass(*app, *st, *account, *stop, *retry);
        } catch (const std::exception& e) {
            // A pass that broke is over; the next one comes at its tick.
            logger()->debug("a scheduler pass ended early: {}", e.what());
        }
    }
}

}  // namespace

// With a 60 s period and a deadline of 60: taken at 90, the next is 120, so the rhythm holds;
// taken at 150, 120 has passed, so the next is 210 and the tick at 120 is dropped. A result equal
// to `taken` also counts as passed, so the returned time lies after `taken` for any positive
// period.
Clock::time_point next_tick(Clock::time_point deadline, Clock::time_point taken, std::chrono::milliseconds period) {
    Clock::time_point next = deadline + period;
    return next <= taken ? taken + period : next;
}

// Goes over the outcomes twice, so that the folder events come before all the notices. Two
// messages sent from "Drafts" with copies in "Sent", and a third that failed, give two folder
// events and then three notices.
std::vector<ordered_json> sending_events(const std::string& account_id, const std::vector<ScheduledOutcome>& outcomes) {
    std::vector<std::string> folders;
    auto touch = [&folders](const std::string& f) {
        // A linear search instead of a set keeps the folders in the order they were first touched.
        if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
    };
    for (const auto& o : outcomes) {
        if (const auto* sent = std::get_if<SentOutcome>(&o)) {
            touch(sent->drafts);
            if (sent->sent) touch(*sent->sent);
        } else if (const auto& failed = std::get<FailedOutcome>(o); failed.restored) {
            // A failed message whose `restored` is not set adds no folder; it still gets its
            // notice below.
            touch(failed.drafts);
        }
    }
    std::vector<ordered_json> out;
    for (const auto& f : folders) out.push_back(background::folder_changed_event(account_id, f));
    for (const auto& o : outcomes) {
        if (const auto* sent = std::get_if<SentOutcome>(&o)) {
            out.push_back(background::scheduled_sent_event(account_id, sent->subject));
        } else {
            // std::get throws for any alternative other than FailedOutcome, so a new kind of
            // outcome needs its own branch in both loops.
            const auto& failed = std::get<FailedOutcome>(o);
            out.push_back(background::scheduled_failed_event(account_id, failed.subject,
                                                             command_error_from_core(failed.error).code,
                                                             failed.error.text()));
        }
    }
    return out;
}

// INBOX is put in first, so an entry naming it adds nothing: entries for "Later" and "INBOX" give
// INBOX, then "Later". The counts are not used, and with no entries not even INBOX is reported.
std::vector<ordered_json> waking_events(const std::string& account_id, const pevo_core::snooze::Woken& woken) {
    std::vector<ordered_json> out;
    if (woken.empty()) return out;
    std::vector<std::string> folders{"INBOX"};
    for (const auto& [folder, count] : woken)
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    for (const auto& f : folders) out.push_back(background::folder_changed_event(account_id, f));
    return out;
}

void start_scheduler_every(App& app, const std::string& account_id, std::chrono::milliseconds period) {
    std::shared_ptr<state::AppState> st = state::try_app_state(app);
    if (!st) {
        logger()->critical("the application state was not registered");
        // The state must be registered before any scheduler is started; otherwise the process ends
        // here.
        std::abort();
    }
    // The scheduler before finishes its pass on its own; it is not awaited.
    (void)state::take_scheduler(*st, account_id);
    // Kept by account id outside the scheduler entry, so a restart finds the same retry state
    // instead of beginning with an empty one.
    std::shared_ptr<state::RetryState> retry = st->scheduler_memory.with([&](auto& map) {
        auto& slot = map[account_id];
        if (!slot) slot = std::make_shared<state::RetryState>();
        return slot;
    });
    auto executor = app.runtime->io(account_id).get_executor();
    auto entry = std::make_shared<state::SchedulerEntry>();
    entry->stop = std::make_shared<std::atomic<bool>>(false);
    // Room for one message lets a signal sent during a pass wait in the channel until the loop
    // next receives.
    entry->wake = std::make_shared<state::Signal>(executor, 1);
    entry->ended = std::make_shared<state::Signal>(executor, 1);
    // The strand keeps the coroutine's steps from running at the same time on several threads. The
    // task is detached, so `ended` is what tells others that it is over.
    boost::asio::co_spawn(boost::asio::make_strand(app.runtime->io(account_id)),
                          run_scheduler(app.weak_from_this(), st, account_id, period, entry->stop, entry->wake,
                                        std::move(retry), entry->ended),
                          boost::asio::detached);
    // Two starts of one account that overlap both find nothing to take: the
    // entry stored last wins, and the one it replaces is stopped, so no
    // scheduler keeps running out of reach.
    std::shared_ptr<state::SchedulerEntry> replaced = st->schedulers.with([&](auto& map) {
        // Null unless another start stored its entry after take_scheduler ran above.
        std::shared_ptr<state::SchedulerEntry> old = std::exchange(map[account_id], entry);
        return old;
    });
    if (replaced) replaced->ask_to_stop();
}

}  // namespace ovelta_lib::schedule

namespace ovelta_lib::background {

// Only the id is passed on, since each pass reads the account's record from the store again.
void start_scheduler(App& app, const store::AccountRecord& account) {
    schedule::start_scheduler_every(app, account.id, schedule::kTickPeriod);
}

}  // namespace ovelta_lib::background
