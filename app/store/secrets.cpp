/*
 * Reads, stores and deletes account passwords in the keychain, with every address first turned
 * into one lower-case key. Reading tries the current service and then the older ones, copying what
 * it finds there to the current service. Saving and deleting also clear the older entries, so that
 * an outdated password cannot turn up again through that fallback.
 */
#include "app/store/secrets.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/log.h"

namespace ovelta_lib::secrets {

namespace keychain = ostrel_platform::keychain;

CommandError command_error_from_keychain(ostrel_platform::PlatformError error) {
    if (error.no_entry) return command_error_from_texts("auth", "No saved password for this account");
    return command_error_new("keychain", std::move(error.text));
}

std::string keychain_account(std::string_view address) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(address.data(), static_cast<int32_t>(address.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

namespace {

void delete_legacy(const std::string& account) {
    for (auto service : LEGACY_KEYCHAIN_SERVICES) (void)keychain::delete_password(service, account);
}

}  // namespace

CommandResult<std::string> read_password(std::string_view address) {
    std::string account = keychain_account(address);
    auto current = keychain::find_password(KEYCHAIN_SERVICE, account);
    if (current) return std::move(*current);
    // Only a missing entry leads on to the older services; another failure is reported as it is,
    // not mistaken for an absent password.
    if (!current.error().no_entry) return pevo_core::fail(command_error_from_keychain(std::move(current).error()));

    for (auto service : LEGACY_KEYCHAIN_SERVICES) {
        auto found = keychain::find_password(service, account);
        if (!found) {
            if (found.error().no_entry) continue;
            return pevo_core::fail(command_error_from_keychain(std::move(found).error()));
        }
        // The copy is stored before the old entries are deleted. If storing fails they stay, the
        // caller still gets the password, and the next read tries the move again.
        auto moved = keychain::set_password(KEYCHAIN_SERVICE, account, *found);
        if (moved) {
            delete_legacy(account);
        } else {
            pevo_core::log::get("ovelta_lib::secrets")
                ->warn("could not move a saved password to the {} keychain service: {}", KEYCHAIN_SERVICE,
                       moved.error().text);
        }
        return std::move(*found);
    }
    // A made-up "no entry" error, so this case gets the same "auth" error as a missing keychain
    // entry.
    return pevo_core::fail(command_error_from_keychain(ostrel_platform::PlatformError{{}, true}));
}

CommandResult<void> save_password(std::string_view address, std::string_view password) {
    std::string account = keychain_account(address);
    auto stored = keychain::set_password(KEYCHAIN_SERVICE, account, password);
    if (!stored) return pevo_core::fail(command_error_from_keychain(std::move(stored).error()));
    // Reached only once the new password is stored; a failed save leaves the older entries alone.
    delete_legacy(account);
    return pevo_core::ok();
}

void delete_password(std::string_view address) {
    std::string account = keychain_account(address);
    (void)keychain::delete_password(KEYCHAIN_SERVICE, account);
    delete_legacy(account);
}

CommandResult<std::vector<std::string>> password_accounts() {
    auto listed = keychain::stored_accounts(KEYCHAIN_SERVICE);
    if (!listed) return pevo_core::fail(command_error_from_keychain(std::move(listed).error()));
    return std::move(*listed);
}

// Takes the keychain account exactly as listed, without lower-casing it, and leaves the older
// services untouched.
void delete_unclaimed_password(std::string_view account) { (void)keychain::delete_password(KEYCHAIN_SERVICE, account); }

}  // namespace ovelta_lib::secrets
