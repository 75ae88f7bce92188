#include "platform/gtk/web_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "core/log.h"
#include "platform/gtk/bridge_script.h"
#include "platform/gtk/dialogs.h"
#include "platform/gtk/launch_clock.h"
#include "platform/gtk/main_thread.h"
#include "platform/open_default.h"

namespace ostrel_platform {

namespace {

constexpr const char* kHandlerName = "ostrel";

auto logger() { return pevo_core::log::get("ostrel_platform::gtk"); }

struct WebWindow {
    WebWindowSpec spec;
    std::string origin;  // scheme://host of the window's own pages
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::map<std::string, int, std::less<>> listeners;
    bool close_pending = false;
    // The last mouse button held on the page, for dragging the window.
    bool button_held = false;
    guint button = 0;
    gint root_x = 0;
    gint root_y = 0;
    guint32 button_time = 0;
};

struct ShellData {
    WebShellOptions options;
    WebKitWebContext* context = nullptr;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows;
    std::string dispatcher;
    // A driver session asked for its page and was given the automated window.
    bool automation_view_given = false;
    int exit_status = 0;
    bool quitting = false;
};

ShellData& shell() {
    static ShellData* data = new ShellData();  // lives as long as the process
    return *data;
}

WebWindow* find(std::string_view label) {
    auto& windows = shell().windows;
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

std::string origin_of(const std::string& address) {
    auto scheme_end = address.find("://");
    if (scheme_end == std::string::npos) return {};
    auto host_end = address.find_first_of("/?#", scheme_end + 3);
    return address.substr(0, host_end);
}

// A page may go to its own origin; frames inside it also to about:, data:
// and blob: documents (the message body frame). Everything else is refused.
bool navigation_allowed(const WebWindow& w, std::string_view address) {
    if (address.starts_with("about:") || address.starts_with("data:") || address.starts_with("blob:")) return true;
    if (w.origin.empty()) return false;
    return address.starts_with(w.origin) &&
           (address.size() == w.origin.size() || address[w.origin.size()] == '/' ||
            address[w.origin.size()] == '?' || address[w.origin.size()] == '#');
}

// ---- custom schemes --------------------------------------------------------

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* handler = static_cast<SchemeHandler*>(data);
    std::string address = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    SchemeAnswer answer = (*handler)(address, path ? path : "/");

    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
    if (!answer.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    if (!answer.headers.empty()) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void free_scheme_handler(gpointer data) { delete static_cast<SchemeHandler*>(data); }

// ---- the message channel -----------------------------------------------------

// Holds the page's pending reply until the answer comes; answers with an
// error if it is dropped unanswered, so no promise of the page hangs.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    bool answered = false;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        if (!answered) send(R"({"ok":false,"error":"The shell dropped this call without an answer"})");
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    void send(const std::string& text) {
        answered = true;
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

// The page's reply as the rest of the program holds it: it may be copied to
// and dropped on any thread, while the reply itself is touched only on the
// main thread.
struct ReplyHandle {
    std::mutex mutex;
    std::shared_ptr<PendingReply> pending;
    ~ReplyHandle() {
        if (pending) post_to_main([p = std::move(pending)]() mutable { p.reset(); });
    }
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    std::string message;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        if (text) message = text;
        g_free(text);
    }
    const char* page = webkit_web_view_get_uri(w->view);
    auto handle = std::make_shared<ReplyHandle>();
    handle->pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    MessageReply answer = [handle](std::string envelope) {
        std::shared_ptr<PendingReply> pending;
        {
            std::lock_guard lock(handle->mutex);
            pending = std::move(handle->pending);
        }
        if (!pending) return;  // answered before
        post_to_main([pending = std::move(pending), envelope = std::move(envelope)] {
            if (!pending->answered) pending->send(envelope);
        });
    };
    auto& on_message = shell().options.on_message;
    if (on_message) on_message(w->spec.label, page ? page : "", std::move(message), std::move(answer));
    return TRUE;
}

// ---- web view signals --------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string address = uri ? uri : "";
    if (w->spec.allow_navigation) {
        // A window of one document: its own rule, no new views, nothing handed on.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && w->spec.allow_navigation(address))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_allowed(*w, address)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // No new web views, and no page of another origin in ours: what the user
    // clicked goes to the system's default handler, if the window may open it.
    bool clicked = webkit_navigation_action_is_user_gesture(action) ||
                   webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    webkit_policy_decision_ignore(decision);
    logger()->debug("refused navigation of window {} to {}", w->spec.label, address);
    if (clicked && shell().options.on_link) shell().options.on_link(w->spec.label, address);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    if (event == WEBKIT_LOAD_STARTED) note_launch_step("ostrel_platform::gtk", "page load of " + w->spec.label + " started");
    if (event == WEBKIT_LOAD_FINISHED) note_launch_step("ostrel_platform::gtk", "page load of " + w->spec.label + " finished");
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document: the listeners of the old one are gone with it.
        w->listeners.clear();
        w->close_pending = false;
    } else if (event == WEBKIT_LOAD_FINISHED && w->spec.on_loaded) {
        w->spec.on_loaded();
    }
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
    note_launch_step("ostrel_platform::gtk", "window " + static_cast<WebWindow*>(data)->spec.label + " shown");
    return FALSE;
}

// Whether the web process could composite on a GPU: a DRM render node it may
// open, and no request for Mesa's software rasteriser (LIBGL_ALWAYS_SOFTWARE,
// or a software Gallium driver). Without one, WebKit's accelerated
// compositing would run on llvmpipe: tens of MiB of LLVM in the web process
// and a slower first paint than WebKit's own non-composited drawing. Xvfb and
// most virtual machines have no render node.
bool gpu_offered() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v && std::string_view(v) != "0" && std::string_view(v) != "false";
    };
    if (set("LIBGL_ALWAYS_SOFTWARE")) return false;
    if (const char* gallium = std::getenv("GALLIUM_DRIVER")) {
        std::string_view g(gallium);
        if (g == "llvmpipe" || g == "softpipe" || g == "swrast") return false;
    }
    DIR* dir = opendir("/dev/dri");
    if (!dir) return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.starts_with("renderD") && access(("/dev/dri/" + name).c_str(), R_OK | W_OK) == 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    logger()->error("the web process of window {} ended ({})", w->spec.label,
                    reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    return FALSE;
}

// The engine's own menu (Back, Forward, Stop, Reload) is never shown, in any
// window: its Reload would start the whole interface again and close the
// open message. The page's own menus take the event before it comes here.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
        w->button_held = true;
        w->button = event->button;
        w->root_x = static_cast<gint>(event->x_root);
        w->root_y = static_cast<gint>(event->y_root);
        w->button_time = event->time;
    }
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<WebWindow*>(data)->button_held = false;
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    if (!listens_to(w->spec.label, kCloseRequestedEvent)) return FALSE;  // nobody guards it: close
    w->close_pending = true;
    send_event(w->spec.label, kCloseRequestedEvent, "null");
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    auto& s = shell();
    auto it = s.windows.find(w->spec.label);
    if (it == s.windows.end() || it->second.get() != w) return;
    auto owned = std::move(it->second);
    s.windows.erase(it);
    logger()->debug("window {} closed", owned->spec.label);
    if (owned->spec.on_destroyed) owned->spec.on_destroyed();
    // The process lives as long as one of its windows does.
    if (s.windows.empty() && !s.quitting) quit_main_loop(0);
}

// ---- automation by a WebDriver ---------------------------------------------------

// The session's page is our own window, the one with the automation label, so
// a driver exercises the real window: same label, scheme, policy and checks.
// It is handed over once; the session gets no further windows.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
    auto& s = shell();
    auto* w = find(s.options.automation_label);
    if (!w || s.automation_view_given) {
        logger()->warn("a driver session asked for a web view and got none");
        return nullptr;
    }
    s.automation_view_given = true;
    return w->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "ostrel-mail");
    webkit_application_info_set_version(info, WEBKIT_MAJOR_VERSION, WEBKIT_MINOR_VERSION, WEBKIT_MICRO_VERSION);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
    logger()->info("a driver session started");
}

// The session closes its page: the window goes with it.
void on_automation_view_close(WebKitWebView*, gpointer data) {
    gtk_widget_destroy(static_cast<WebWindow*>(data)->window);
}

std::string random_hex(size_t bytes) {
    std::random_device device;
    std::string out;
    static const char* digits = "0123456789abcdef";
    for (size_t i = 0; i < bytes; ++i) {
        auto b = device() & 0xff;
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

}  // namespace

void set_application_identity(const std::string& identifier) {
    g_set_prgname(identifier.c_str());
    gdk_set_program_class(identifier.c_str());
    gtk_window_set_default_icon_name(identifier.c_str());
}

bool init_toolkit(std::string& error) {
    // The interface's language decides the dialogs' language (see
    // set_dialog_language); a LANGUAGE list of the session would win over it
    // in gettext. Unset before any thread of ours runs.
    g_unsetenv("LANGUAGE");
    // Without a GPU the views draw without accelerated compositing and the
    // windows never use GL: the toolkit, here and in the web processes,
    // need not load the GL driver to pick GL visuals when it opens the
    // display. Programs the client opens get the session's own setting.
    if (!gpu_offered() && !g_getenv("GDK_GL")) {
        g_setenv("GDK_GL", "disable", TRUE);
        keep_from_opened_programs("GDK_GL");
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        error = std::string("cannot open display ") + (display ? display : "(none)");
        return false;
    }
    return true;
}

bool init_web_shell(WebShellOptions options, std::string& error) {
    if (shell().context) {
        error = "the web shell is already set up";
        return false;
    }
    auto& s = shell();
    std::error_code ec;
    auto data_dir = options.website_data_dir / "data";
    auto cache_dir = options.website_data_dir / "cache";
    if (!options.website_data_dir.empty()) {
        std::filesystem::create_directories(data_dir, ec);
        if (!ec) std::filesystem::create_directories(cache_dir, ec);
    }
    WebKitWebsiteDataManager* manager = nullptr;
    if (options.website_data_dir.empty() || ec) {
        // The windows still open; the page's storage lasts only this run.
        logger()->warn("the web view's data folder {} can't be used ({}); local storage is not kept",
                       options.website_data_dir.string(), ec ? ec.message() : "none given");
        manager = webkit_website_data_manager_new_ephemeral();
    } else {
        manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                  cache_dir.c_str(), nullptr);
    }
    s.context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(s.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    s.dispatcher = "__ostrelShellEvent_" + random_hex(8);
    if (!options.automation_label.empty()) {
        webkit_web_context_set_automation_allowed(s.context, TRUE);
        g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    s.options = std::move(options);
    return true;
}

void register_scheme(const std::string& scheme, SchemeHandler handler, bool secure_and_cors) {
    auto& s = shell();
    webkit_web_context_register_uri_scheme(s.context, scheme.c_str(), answer_scheme_request,
                                           new SchemeHandler(std::move(handler)), free_scheme_handler);
    if (secure_and_cors) {
        auto* security = webkit_web_context_get_security_manager(s.context);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
}

bool create_web_window(WebWindowSpec spec, std::string& error) {
    auto& s = shell();
    if (!s.context) {
        error = "the web shell is not set up";
        return false;
    }
    if (find(spec.label)) {
        error = "a window labelled " + spec.label + " already exists";
        return false;
    }
    auto owned = std::make_unique<WebWindow>();
    WebWindow* w = owned.get();
    w->origin = origin_of(spec.address);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!spec.isolated) {
        auto script_text = bridge_script(spec.label, kHandlerName, s.dispatcher);
        WebKitUserScript* script =
            webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                         G_CALLBACK(on_script_message), w);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    }

    // Under a driver, every window that runs the interface is the driver's to
    // control too (it sees them as further window handles); windows that show
    // a document without script stay out of its reach.
    bool automated = !s.options.automation_label.empty() && (spec.label == s.options.automation_label || !spec.isolated);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager",
                                           content, "is-controlled-by-automation", automated, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Beside the document's own policy: even a page that slipped past it runs no script.
    if (spec.isolated) webkit_settings_set_enable_javascript(settings, FALSE);
    static const bool gpu = gpu_offered();
    if (!gpu) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), spec.width, spec.height);
    // The view's own minimum keeps the window's inner size from going below it.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.min_width, spec.min_height);
    if (spec.position)
        gtk_window_move(GTK_WINDOW(w->window), spec.position->first, spec.position->second);
    else
        gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
    // The theme's icon once the client is installed; the drawn one stands in
    // for a build started from its folder, which the theme does not know.
    const gchar* icon_name = gtk_window_get_default_icon_name();
    bool themed = icon_name && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon_name);
    if (!themed && spec.icon_rgba && !spec.icon_rgba->empty()) {
        int side = 1;
        while (static_cast<size_t>((side + 1) * (side + 1) * 4) <= spec.icon_rgba->size()) ++side;
        if (static_cast<size_t>(side * side * 4) == spec.icon_rgba->size()) {
            GBytes* bytes = g_bytes_new(spec.icon_rgba->data(), spec.icon_rgba->size());
            GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
            g_bytes_unref(bytes);
            gtk_window_set_icon(GTK_WINDOW(w->window), icon);
            g_object_unref(icon);
        }
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    if (!spec.drag_and_drop) gtk_drag_dest_unset(GTK_WIDGET(w->view));

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
    g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);
    g_signal_connect(w->view, "button-release-event", G_CALLBACK(on_button_release), w);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
    g_signal_connect(w->window, "map-event", G_CALLBACK(on_map_event), w);
    if (automated) g_signal_connect(w->view, "close", G_CALLBACK(on_automation_view_close), w);

    w->spec = std::move(spec);
    s.windows.emplace(w->spec.label, std::move(owned));
    webkit_web_view_load_uri(w->view, w->spec.address.c_str());
    gtk_widget_show_all(w->window);
    logger()->debug("window {} opened on {}{}", w->spec.label, w->spec.address,
                    gpu ? "" : " (no GPU: drawn without accelerated compositing)");
    return true;
}

bool has_web_window(std::string_view label) { return find(label) != nullptr; }

std::vector<std::string> web_window_labels() {
    std::vector<std::string> labels;
    for (auto& [label, w] : shell().windows) labels.push_back(label);
    return labels;
}

bool present_web_window(std::string_view label) {
    auto* w = find(label);
    if (!w) return false;
    gtk_window_deiconify(GTK_WINDOW(w->window));
    gtk_window_present(GTK_WINDOW(w->window));
    return true;
}

bool focus_web_window(std::string_view label) {
    auto* w = find(label);
    if (!w) return false;
    gtk_window_present(GTK_WINDOW(w->window));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return true;
}

bool set_web_window_title(std::string_view label, std::string_view title) {
    auto* w = find(label);
    if (!w) return false;
    gtk_window_set_title(GTK_WINDOW(w->window), std::string(title).c_str());
    return true;
}

bool destroy_web_window(std::string_view label) {
    auto* w = find(label);
    if (!w) return false;
    gtk_widget_destroy(w->window);  // on_destroy forgets it
    return true;
}

bool request_close_web_window(std::string_view label) {
    auto* w = find(label);
    if (!w) return false;
    gtk_window_close(GTK_WINDOW(w->window));
    return true;
}

bool toggle_maximize_web_window(std::string_view label) {
    auto* w = find(label);
    if (!w) return false;
    if (gtk_window_is_maximized(GTK_WINDOW(w->window)))
        gtk_window_unmaximize(GTK_WINDOW(w->window));
    else
        gtk_window_maximize(GTK_WINDOW(w->window));
    return true;
}

bool start_dragging_web_window(std::string_view label) {
    auto* w = find(label);
    if (!w) return false;
    if (!w->button_held) return true;  // the button is already up: nothing to drag
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(w->button), w->root_x, w->root_y,
                               w->button_time);
    w->button_held = false;
    return true;
}

void* active_gtk_window() {
    auto& windows = shell().windows;
    for (auto& [label, w] : windows)
        if (gtk_window_is_active(GTK_WINDOW(w->window))) return w->window;
    if (auto* main = find("main")) return main->window;
    return windows.empty() ? nullptr : windows.begin()->second->window;
}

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

bool print_web_window(std::string_view label, const std::string& title, const std::string& file_name,
                      const std::optional<std::filesystem::path>& pdf, std::function<void()> printed,
                      std::string& error) {
    auto* w = find(label);
    if (!w) {
        error = "no window labelled " + std::string(label);
        return false;
    }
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
        return true;
    }
    g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), run);
    g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), run);
    webkit_print_operation_print(operation);
    return true;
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
    std::function<void(bool, std::string)> done;
};

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptRun> run(static_cast<ScriptRun*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        std::string text = error ? error->message : "no result";
        if (error) g_error_free(error);
        run->done(false, text);
        return;
    }
    std::string json = "null";
    if (!jsc_value_is_undefined(value)) {
        char* text = jsc_value_to_json(value, 0);
        if (text) json = text;
        g_free(text);
    }
    g_object_unref(value);
    run->done(true, json);
}

struct SnapshotWait {
    std::function<void(bool ok, std::string png)> done;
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
        wait->done(false, text);
        return;
    }
    std::string png;
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_png, &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        wait->done(false, cairo_status_to_string(status));
    else
        wait->done(true, std::move(png));
}

}  // namespace

void snapshot_web_window(std::string_view label, std::function<void(bool ok, std::string png)> done) {
    auto* w = find(label);
    if (!w) {
        done(false, "no window labelled " + std::string(label));
        return;
    }
    webkit_web_view_get_snapshot(w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot_done, new SnapshotWait{std::move(done)});
}

void run_page_script(std::string_view label, const std::string& body,
                     std::function<void(bool ok, std::string result)> done) {
    auto* w = find(label);
    if (!w) {
        done(false, "no window labelled " + std::string(label));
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
