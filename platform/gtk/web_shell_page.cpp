// What the shell asks of a window's page once it is shown: printing it,
// events pushed to it, scripts run in it, snapshots of it; and the main loop.
#include "platform/gtk/web_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/gtk/dialogs.h"
#include "platform/gtk/web_shell_state.h"

namespace ostrel_platform {

using namespace web_shell_state;

namespace {

struct PrintRun {
    std::string label;
    WebKitPrintOperation* operation;
    std::function<void()> printed;
    std::string title;
};

void on_print_finished(WebKitPrintOperation* operation, gpointer data) {
    std::unique_ptr<PrintRun> run(static_cast<PrintRun*>(data));
    if (run->printed) run->printed();
    g_object_unref(operation);
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    logger()->warn("printing window {} failed: {}", static_cast<PrintRun*>(data)->label,
                   error ? error->message : "no reason given");
}

// The engine builds the print dialog itself: its title is set as it is shown.
gboolean title_print_dialog(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
    GObject* shown = static_cast<GObject*>(g_value_get_object(&params[0]));
    GType dialog = g_type_from_name("GtkPrintUnixDialog");
    if (dialog && shown && g_type_is_a(G_OBJECT_TYPE(shown), dialog))
        gtk_window_set_title(GTK_WINDOW(shown), static_cast<const PrintRun*>(data)->title.c_str());
    return TRUE;
}

// The dialog runs its own loop until the user closes it, so it starts from
// the main loop, not inside the call that asked for it.
gboolean show_print_dialog(gpointer data) {
    auto* run = static_cast<PrintRun*>(data);
    auto* w = find(run->label);
    GtkWindow* parent = w ? GTK_WINDOW(w->window) : nullptr;
    guint show = g_signal_lookup("show", GTK_TYPE_WIDGET);
    gulong hook = run->title.empty() ? 0 : g_signal_add_emission_hook(show, 0, title_print_dialog, run, nullptr);
    if (w) webkit_print_operation_run_dialog(run->operation, parent);
    if (hook) g_signal_remove_emission_hook(show, hook);
    g_object_unref(run->operation);
    delete run;
    return G_SOURCE_REMOVE;
}

}  // namespace

PlatformResult<void> print_web_window(std::string_view label, const std::string& title, const std::string& file_name,
                                      const std::optional<std::filesystem::path>& pdf, std::function<void()> printed) {
    auto* w = find(label);
    if (!w) return PlatformError{"no window labelled " + std::string(label)};
    WebKitPrintOperation* operation = webkit_print_operation_new(w->view);
    auto* run = new PrintRun{std::string(label), operation, std::move(printed), title};
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // The dialog's "Print to File" proposes this file, not "output.pdf" in
    // the process's working folder.
    auto file = pdf ? *pdf : user_files_folder() / (file_name.empty() ? std::string("message.pdf") : file_name);
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    // GTK names its file printer in the dialogs' language.
    if (pdf) gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    if (!pdf) {
        g_idle_add(show_print_dialog, run);
        return pevo_core::ok();
    }
    g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), run);
    g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), run);
    webkit_print_operation_print(operation);
    return pevo_core::ok();
}

bool reload_web_window(std::string_view label) {
    auto* w = find(label);
    if (!w) return false;
    webkit_web_view_reload(w->view);
    return true;
}

namespace {

void on_event_delivered(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) {
        logger()->debug("an event did not reach its page: {}", error->message);
        g_error_free(error);
    }
}

}  // namespace

void send_event(std::string_view label, std::string_view event, const std::string& payload_json) {
    auto* w = find(label);
    if (!w || !listens_to(label, event)) return;
    auto& s = shell();
    // The dispatcher's name is ours; the event and its payload travel as arguments.
    std::string body = "return window[\"" + s.dispatcher + "\"](name, payload);";
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    std::string name(event);
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    webkit_web_view_call_async_javascript_function(w->view, body.c_str(), -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, on_event_delivered, nullptr);
}

bool listens_to(std::string_view label, std::string_view event) {
    auto* w = find(label);
    if (!w) return false;
    auto it = w->listeners.find(event);
    return it != w->listeners.end() && it->second > 0;
}

void add_listener(std::string_view label, std::string_view event) {
    if (auto* w = find(label)) ++w->listeners[std::string(event)];
}

void remove_listener(std::string_view label, std::string_view event) {
    auto* w = find(label);
    if (!w) return;
    auto it = w->listeners.find(event);
    if (it != w->listeners.end() && --it->second <= 0) w->listeners.erase(it);
}

void finish_close_request(std::string_view label, bool prevented) {
    auto* w = find(label);
    if (!w || !w->close_pending) return;
    w->close_pending = false;
    if (!prevented) gtk_widget_destroy(w->window);
}

namespace {

struct ScriptRun {
    std::function<void(PlatformResult<std::string>)> done;
};

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptRun> run(static_cast<ScriptRun*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        std::string text = error ? error->message : "no result";
        if (error) g_error_free(error);
        run->done(PlatformError{std::move(text)});
        return;
    }
    std::string json = "null";
    if (!jsc_value_is_undefined(value)) {
        char* text = jsc_value_to_json(value, 0);
        if (text) json = text;
        g_free(text);
    }
    g_object_unref(value);
    run->done(std::move(json));
}

struct SnapshotWait {
    std::function<void(PlatformResult<std::string> png)> done;
};

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void on_snapshot_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SnapshotWait> wait(static_cast<SnapshotWait*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!surface) {
        std::string text = error ? error->message : "no snapshot";
        if (error) g_error_free(error);
        wait->done(PlatformError{std::move(text)});
        return;
    }
    std::string png;
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_png, &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        wait->done(PlatformError{cairo_status_to_string(status)});
    else
        wait->done(std::move(png));
}

}  // namespace

void snapshot_web_window(std::string_view label, std::function<void(PlatformResult<std::string> png)> done) {
    auto* w = find(label);
    if (!w) {
        done(PlatformError{"no window labelled " + std::string(label)});
        return;
    }
    webkit_web_view_get_snapshot(w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot_done, new SnapshotWait{std::move(done)});
}

void run_page_script(std::string_view label, const std::string& body,
                     std::function<void(PlatformResult<std::string> result)> done) {
    auto* w = find(label);
    if (!w) {
        done(PlatformError{"no window labelled " + std::string(label)});
        return;
    }
    webkit_web_view_call_async_javascript_function(w->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_script_done, new ScriptRun{std::move(done)});
}

int run_main_loop() {
    gtk_main();
    return shell().exit_status;
}

void quit_main_loop(int status) {
    auto& s = shell();
    if (s.quitting) return;
    s.quitting = true;
    s.exit_status = status;
    gtk_main_quit();
}

}  // namespace ostrel_platform
