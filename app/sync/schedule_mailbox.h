// The scheduled-sending pass's mail access for one account: every operation
// on one of the account's session slots (held only for that operation, one
// new login after a lost connection), the password from the keyring, and
// SMTP with the account's own servers.
#pragma once

#include "app/state/state.h"
#include "app/store/store.h"
#include "core/schedule.h"
#include "core/snooze.h"

namespace ovelta_lib::schedule {

class AccountMailbox final : public pevo_core::schedule::ScheduleMailbox {
public:
    // The three must outlive the mailbox.
    AccountMailbox(App& app, state::AppState& state, const store::AccountRecord& account)
        : app_(app), state_(state), account_(account) {}

    boost::asio::awaitable<pevo_core::Result<std::vector<pevo_core::imap::Folder>>> folders() override;
    boost::asio::awaitable<pevo_core::Result<std::vector<pevo_core::MessageSummary>>> scheduled_drafts(
        const std::string& drafts) override;
    boost::asio::awaitable<pevo_core::Result<pevo_core::compose::Outgoing>> load_draft(const std::string& drafts,
                                                                                     uint32_t uid) override;
    boost::asio::awaitable<pevo_core::Result<std::string>> send(const pevo_core::Address& sender,
                                                                const pevo_core::compose::Outgoing& message,
                                                                const std::string& message_id) override;
    boost::asio::awaitable<pevo_core::Result<std::string>> raw_draft(const std::string& drafts, uint32_t uid) override;
    boost::asio::awaitable<pevo_core::Result<void>> append(const std::string& folder, const std::string& raw,
                                                           const std::vector<pevo_core::imap::MessageFlag>& flags) override;
    boost::asio::awaitable<pevo_core::Result<void>> remove(const std::string& drafts, uint32_t uid) override;
    boost::asio::awaitable<pevo_core::Result<bool>> holds_message(const std::string& folder,
                                                                  const std::string& message_id) override;
    // "scheduled-sends.json" of the data folder, on the blocking pool.
    boost::asio::awaitable<pevo_core::Result<std::vector<pevo_core::schedule::SendRecord>>> read_send_records() override;
    boost::asio::awaitable<pevo_core::Result<void>> write_send_records(
        const std::vector<pevo_core::schedule::SendRecord>& records, bool durable) override;

private:
    App& app_;
    state::AppState& state_;
    const store::AccountRecord& account_;
};

// The waker's sessions of the account: each step on a session slot of its
// own, with the same one reconnect; the three must outlive the result.
pevo_core::snooze::OnSession account_sessions(App& app, state::AppState& state, const store::AccountRecord& account);

}  // namespace ovelta_lib::schedule
