// The per-account IMAP session slots: two per account, each an asynchronous
// lock over an optional logged-in session, kept between commands. A user takes
// the first free slot, or waits for slot 0 when both are busy, and holds it for
// all of one step of IMAP work, so no connection ever carries two at once.
//
// Lock order: the map of pools is locked only for its look-up and released
// before any slot is tried or awaited.
#pragma once

#include "app/base/command_error.h"
#include "app/state/state.h"
#include "app/store/store.h"
#include "core/async_mutex.h"
#include "core/imap/client.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ovelta_lib::state {

struct SessionSlot {
    explicit SessionSlot(std::shared_ptr<pevo_core::imap::KeywordFolders> k) : keyword_folders(std::move(k)) {}
    pevo_core::AsyncMutex lock;
    // Only the holder of `lock` touches it.
    std::optional<pevo_core::imap::ImapSession> session;
    // The account's: every session of the slot shares it with the other slot,
    // so the folder list tells what a SELECT on either connection learned.
    std::shared_ptr<pevo_core::imap::KeywordFolders> keyword_folders;
};

struct SessionPool {
    std::shared_ptr<pevo_core::imap::KeywordFolders> keyword_folders =
        std::make_shared<pevo_core::imap::KeywordFolders>();
    std::array<std::shared_ptr<SessionSlot>, 2> slots{std::make_shared<SessionSlot>(keyword_folders),
                                                      std::make_shared<SessionSlot>(keyword_folders)};
};

// The taken slot. It keeps the slot alive on its own, so a pool dropped by
// account teardown meanwhile stays valid until the guard goes.
class SlotGuard {
public:
    SlotGuard(std::shared_ptr<SessionSlot> slot, size_t index) : slot_(std::move(slot)), index_(index) {}
    SlotGuard(SlotGuard&& o) noexcept : slot_(std::move(o.slot_)), index_(o.index_) {}
    SlotGuard& operator=(SlotGuard&&) = delete;
    SlotGuard(const SlotGuard&) = delete;
    ~SlotGuard() { release(); }

    std::optional<pevo_core::imap::ImapSession>& session() { return slot_->session; }
    const std::shared_ptr<pevo_core::imap::KeywordFolders>& keyword_folders() const { return slot_->keyword_folders; }
    size_t index() const { return index_; }
    void release() {
        if (slot_) slot_->lock.unlock();
        slot_.reset();
    }

private:
    std::shared_ptr<SessionSlot> slot_;
    size_t index_;
};

// The pool of an account, made with two empty slots on first use.
std::shared_ptr<SessionPool> session_pool(PerAccount<SessionPool>& sessions, const std::string& account_id);

// Slot 0 when free, else slot 1 when free, else the wait on slot 0 (in arrival order).
boost::asio::awaitable<SlotGuard> lock_session_slot(PerAccount<SessionPool>& sessions, const std::string& account_id);
boost::asio::awaitable<SlotGuard> lock_session_slot(AppState& state, const std::string& account_id);

// The login and endpoints of an account; the password travels beside them.
pevo_core::ServerSettings account_server_settings(const store::AccountRecord& account);

// Reads an account's password ("auth" when none is saved, "keychain" when the
// keychain fails). A callback, so that the slots do not depend on the keychain.
using PasswordReader =
    std::function<boost::asio::awaitable<CommandResult<std::string>>(const store::AccountRecord& account)>;

template <typename T>
using SessionWork = std::function<boost::asio::awaitable<pevo_core::Result<T>>(pevo_core::imap::ImapSession&)>;

// The session contract: take a slot, connect on first use, run the work; after
// a lost connection (kind network) drop the session without LOGOUT, reconnect
// and run the work once more. Other failures leave the session in its slot.
template <typename T>
boost::asio::awaitable<CommandResult<T>> run_with_session(PerAccount<SessionPool>& sessions,
                                                          const store::AccountRecord& account,
                                                          const PasswordReader& read_password, SessionWork<T> work,
                                                          pevo_core::net::Limits limits = {}) {
    SlotGuard guard = co_await lock_session_slot(sessions, account.id);
    bool retried = false;
    while (true) {
        if (!guard.session()) {
            auto password = co_await read_password(account);
            if (!password) co_return pevo_core::fail(std::move(password).error());
            auto session = co_await pevo_core::imap::connect_and_login(account_server_settings(account), *password, limits);
            if (!session) co_return pevo_core::fail(command_error_from_core(std::move(session).error()));
            session->keyword_folders = guard.keyword_folders();
            guard.session().emplace(std::move(*session));
        }
        auto result = co_await work(*guard.session());
        if (result) co_return std::move(*result);
        if (result.error().kind() == pevo_core::ErrorKind::Network && !retried) {
            retried = true;
            guard.session().reset();  // closes the connection, no LOGOUT
            continue;
        }
        co_return pevo_core::fail(command_error_from_core(std::move(result).error()));
    }
}

template <typename T>
boost::asio::awaitable<CommandResult<T>> run_with_session(AppState& state, const store::AccountRecord& account,
                                                          const PasswordReader& read_password, SessionWork<T> work) {
    co_return co_await run_with_session<T>(state.sessions, account, read_password, std::move(work));
}

}  // namespace ovelta_lib::state
