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
#include "platform/gtk/launch_clock.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/web_shell_state.h"
#include "platform/open_default.h"

namespace ostrel_platform {

using namespace web_shell_state;

namespace {

constexpr const char* kHandlerName = "ostrel";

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

PlatformResult<void> init_toolkit() {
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
        return PlatformError{std::string("cannot open display ") + (display ? display : "(none)")};
    }
    return pevo_core::ok();
}

PlatformResult<void> init_web_shell(WebShellOptions options) {
    if (shell().context) return PlatformError{"the web shell is already set up"};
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
    return pevo_core::ok();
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

PlatformResult<void> create_web_window(WebWindowSpec spec) {
    auto& s = shell();
    if (!s.context) return PlatformError{"the web shell is not set up"};
    if (find(spec.label)) return PlatformError{"a window labelled " + spec.label + " already exists"};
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
    return pevo_core::ok();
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

}  // namespace ostrel_platform
