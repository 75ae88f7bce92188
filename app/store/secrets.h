// Account passwords in the desktop keyring: one generic password per account
// under the service "Ostrel Mail", keyed by the address in lower case.
// Entries left under the two older service names are moved on first read.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/command_error.h"
#include "platform/keychain.h"

namespace ovelta_lib::secrets {

inline constexpr std::string_view KEYCHAIN_SERVICE = "Ostrel Mail";
inline constexpr std::array<std::string_view, 2> LEGACY_KEYCHAIN_SERVICES = {"Ovelta", "Narvo"};

// "auth" "No saved password for this account" for a missing entry, else "keychain".
CommandError command_error_from_keychain(ostrel_platform::PlatformError error);

// The full Unicode lower-case mapping, so any case of an address finds one entry.
std::string keychain_account(std::string_view address);

CommandResult<std::string> read_password(std::string_view address);
CommandResult<void> save_password(std::string_view address, std::string_view password);
// Removes the entry under every service; failures are ignored.
void delete_password(std::string_view address);

// The keychain accounts that hold a password under the current service.
CommandResult<std::vector<std::string>> password_accounts();
// Removes the current service's entry of a keychain account that no stored
// account names; failures are ignored.
void delete_unclaimed_password(std::string_view account);

}  // namespace ovelta_lib::secrets
