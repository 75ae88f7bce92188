// Generic passwords by service and account, kept by the desktop's Secret
// Service. The calls block: run them off the I/O threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace ostrel_platform::keychain {

PlatformResult<std::string> find_password(std::string_view service, std::string_view account);
// Creates the item or replaces its password.
PlatformResult<void> set_password(std::string_view service, std::string_view account, std::string_view password);
PlatformResult<void> delete_password(std::string_view service, std::string_view account);
// The account names of every item of the service, whichever program stored
// it, each once; items locked away are not seen. Where no session bus can be
// found, none: asking for the keyring there would start a bus of its own.
PlatformResult<std::vector<std::string>> stored_accounts(std::string_view service);

}  // namespace ostrel_platform::keychain
