/*
 * Reaches the desktop through GLib's synchronous D-Bus calls. Each entry point takes a connection
 * from session_bus(), sends one method call or one signal, and gives its reference back. The
 * contents of a reply are not read: that one of the expected type arrived is the answer. A missing
 * bus or service becomes false, a PlatformError or a debug line, depending on the caller.
 */
#include "platform/notify.h"

#include <gio/gio.h>

#include <filesystem>

#include "core/log.h"

namespace ostrel_platform::notify {

namespace {

// Milliseconds a method call waits for its reply; past that it fails like any other call, with a
// null reply and an error set.
constexpr int kCallTimeoutMs = 1000;

auto logger() { return pevo_core::log::get("ostrel_platform::notify"); }

// The session bus, when one runs. Without an address GLib would try to start
// a bus of its own for the display, and leave it behind.
GDBusConnection* session_bus() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    // An address that is set wins; only without one is the usual socket, "bus" in the runtime
    // directory, looked for. Passing the error code keeps exists() from throwing, so a directory
    // that cannot be read counts as no bus.
    if (!address || !*address) {
        const char* runtime = g_getenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        if (!runtime || !std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec)) return nullptr;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        logger()->debug("no session bus: {}", error ? error->message : "unknown reason");
        if (error) g_error_free(error);
    }
    // The caller owns one reference to a connection GLib shares within the process, and must unref
    // it.
    return bus;
}

}  // namespace

bool notifications_available() {
    GDBusConnection* bus = session_bus();
    if (!bus) return false;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        &error);
    g_object_unref(bus);
    if (!reply) {
        logger()->debug("no notification service: {}", error ? error->message : "unknown reason");
        if (error) g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

PlatformResult<void> send_notification(std::string_view app_name, std::string_view title, std::string_view body) {
    GDBusConnection* bus = session_bus();
    if (!bus) return PlatformError{"no session bus"};
    // The views need not end in NUL, which c_str() guarantees for the call below.
    std::string app(app_name), summary(title), text(body);
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, "", summary.c_str(), text.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        // Copied out first, since g_error_free releases the message.
        std::string why = error ? error->message : "unknown reason";
        if (error) g_error_free(error);
        return PlatformError{std::move(why)};
    }
    g_variant_unref(reply);
    return pevo_core::ok();
}

void set_launcher_count(std::string_view desktop_id, std::optional<long long> count) {
    GDBusConnection* bus = session_bus();
    if (!bus) return;
    std::string app_uri = "application://" + std::string(desktop_id);
    // None, 0 and negative counts all hide the badge: -3 is sent as count 0 with count-visible
    // false.
    bool visible = count && *count > 0;
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(visible ? *count : 0));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(visible));
    GError* error = nullptr;
    // The launcher listens for this signal from any object path of the sender.
    if (!g_dbus_connection_emit_signal(bus, nullptr, "/app/ostrel/mail/launcher", "com.canonical.Unity.LauncherEntry",
                                       "Update", g_variant_new("(sa{sv})", app_uri.c_str(), &props), &error)) {
        logger()->debug("launcher count not sent: {}", error ? error->message : "unknown reason");
        if (error) g_error_free(error);
    }
    g_object_unref(bus);
}

}  // namespace ostrel_platform::notify
