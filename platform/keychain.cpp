#include "platform/keychain.h"

#include <libsecret/secret.h>

namespace ostrel_platform::keychain {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "app.ostrel.mail.Password",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

KeychainError take_error(GError* error) {
    KeychainError e{false, error && error->message ? error->message : "the keyring failed"};
    if (error) g_error_free(error);
    return e;
}

}  // namespace

pevo_core::Result<std::string, KeychainError> find_password(std::string_view service, std::string_view account) {
    std::string s(service), a(account);
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                                  a.c_str(), nullptr);
    if (error) return pevo_core::fail(take_error(error));
    if (!password) return pevo_core::fail(KeychainError{true, "The specified item could not be found in the keychain."});
    std::string out(password);
    secret_password_free(password);
    return out;
}

pevo_core::Result<void, KeychainError> set_password(std::string_view service, std::string_view account,
                                                    std::string_view password) {
    std::string s(service), a(account), p(password);
    std::string label = s + ": " + a;
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), p.c_str(),
                                                 nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                                 nullptr);
    if (error || !stored) return pevo_core::fail(take_error(error));
    return pevo_core::ok();
}

pevo_core::Result<void, KeychainError> delete_password(std::string_view service, std::string_view account) {
    std::string s(service), a(account);
    GError* error = nullptr;
    gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return pevo_core::fail(take_error(error));
    if (!removed) return pevo_core::fail(KeychainError{true, "The specified item could not be found in the keychain."});
    return pevo_core::ok();
}

}  // namespace ostrel_platform::keychain
