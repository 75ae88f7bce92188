#include "platform/keychain.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace ostrel_platform::keychain {

namespace {

constexpr const char* kSchemaName = "app.ostrel.mail.Password";

// What this program writes: its own schema name on the item.
const SecretSchema* schema() {
    static const SecretSchema s = {
        kSchemaName,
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

// What it reads, moves and deletes: any item with the service and account,
// whichever program stored it (another schema name, or none, as secret-tool
// writes), so that no password of an account outlives its removal.
const SecretSchema* any_schema() {
    static const SecretSchema s = {
        kSchemaName,
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Storing replaces only an item of our own schema: an item another program
// stored under the same service and account would stay beside it, and a
// look-up could find its older password. Best effort.
void remove_foreign_items(const std::string& service, const std::string& account) {
    GList* items = secret_password_search_sync(any_schema(), SECRET_SEARCH_ALL, nullptr, nullptr, "service",
                                               service.c_str(), "account", account.c_str(), nullptr);
    for (GList* l = items; l; l = l->next) {
        if (!SECRET_IS_ITEM(l->data)) continue;
        auto* item = SECRET_ITEM(l->data);
        GHashTable* attributes = secret_item_get_attributes(item);
        const char* name = attributes ? static_cast<const char*>(g_hash_table_lookup(attributes, "xdg:schema")) : nullptr;
        if (!name || std::string_view(name) != kSchemaName) (void)secret_item_delete_sync(item, nullptr, nullptr);
        if (attributes) g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
}

// The bus the session's keyring lives on, found as the bus library finds it
// without starting one: named in the environment, or the socket of the
// user's runtime folder.
bool session_bus_present() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

PlatformError take_error(GError* error) {
    PlatformError e{error && error->message ? error->message : "the keyring failed"};
    if (error) g_error_free(error);
    return e;
}

}  // namespace

PlatformResult<std::string> find_password(std::string_view service, std::string_view account) {
    std::string s(service), a(account);
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(any_schema(), nullptr, &error, "service", s.c_str(), "account",
                                                  a.c_str(), nullptr);
    if (error) return pevo_core::fail(take_error(error));
    if (!password) return pevo_core::fail(PlatformError{"The specified item could not be found in the keychain.", true});
    std::string out(password);
    secret_password_free(password);
    return out;
}

PlatformResult<void> set_password(std::string_view service, std::string_view account, std::string_view password) {
    std::string s(service), a(account), p(password);
    std::string label = s + ": " + a;
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), p.c_str(),
                                                 nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                                 nullptr);
    if (error || !stored) return pevo_core::fail(take_error(error));
    remove_foreign_items(s, a);
    return pevo_core::ok();
}

PlatformResult<void> delete_password(std::string_view service, std::string_view account) {
    std::string s(service), a(account);
    GError* error = nullptr;
    // Clears every matching item, of any schema.
    gboolean removed =
        secret_password_clear_sync(any_schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return pevo_core::fail(take_error(error));
    if (!removed) return pevo_core::fail(PlatformError{"The specified item could not be found in the keychain.", true});
    return pevo_core::ok();
}

PlatformResult<std::vector<std::string>> stored_accounts(std::string_view service) {
    // A look that nothing asked for must not launch a bus (and a daemon that
    // outlives the program) where the session has none: the keyring holds
    // nothing of ours there.
    if (!session_bus_present()) return std::vector<std::string>{};
    std::string s(service);
    GError* error = nullptr;
    GList* items =
        secret_password_search_sync(any_schema(), SECRET_SEARCH_ALL, nullptr, &error, "service", s.c_str(), nullptr);
    if (error) return pevo_core::fail(take_error(error));
    std::vector<std::string> out;
    for (GList* l = items; l; l = l->next) {
        if (!SECRET_IS_ITEM(l->data)) continue;
        GHashTable* attributes = secret_item_get_attributes(SECRET_ITEM(l->data));
        const char* account = attributes ? static_cast<const char*>(g_hash_table_lookup(attributes, "account")) : nullptr;
        if (account && std::find(out.begin(), out.end(), account) == out.end()) out.emplace_back(account);
        if (attributes) g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    return out;
}

}  // namespace ostrel_platform::keychain
