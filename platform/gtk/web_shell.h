// Windows with web views, by label, on GTK and WebKitGTK; the custom schemes
// that serve them; the message channel from each page and the events back.
// Knows nothing of commands or permissions: it hands every message to the
// handler it was given, with the label of the web view that sent it.
//
// Every function here runs on the GTK main thread only (see main_thread.h).
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace ostrel_platform {

// One answer of a custom scheme.
struct SchemeAnswer {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers one request of a custom scheme, on the main thread: the full
// address and the path without query or fragment.
using SchemeHandler = std::function<SchemeAnswer(const std::string& address, const std::string& path)>;

// Sends the reply envelope, compact JSON text ({"ok":true,"value":...} or
// {"ok":false,"error":...}), back to the page. Call once, from any thread.
using MessageReply = std::function<void(std::string envelope)>;

// A message from a page: the label of the web view that posted it, the
// address of its top-level page, and the message's JSON text (empty when the
// page posted something other than a string). The handler reads the text.
using MessageHandler =
    std::function<void(const std::string& label, const std::string& page, std::string text, MessageReply reply)>;

// A link the user followed to somewhere the window may not go: the window's
// label and the address.
using LinkHandler = std::function<void(const std::string& label, const std::string& address)>;

struct WebShellOptions {
    // Website data (local storage, caches) is kept under this folder, shared
    // by every window and kept between runs.
    std::filesystem::path website_data_dir;
    // The scheme of our own pages ("ostrel"): secure and CORS-enabled, so
    // module scripts, crypto.randomUUID and notifications work on it.
    std::string app_scheme;
    MessageHandler on_message;
    LinkHandler on_link;
    // Started by a WebDriver (the --automation argument): the context lets a
    // driver session in, and the window with this label gets a web view the
    // session controls and is handed to the session as its page; the other
    // windows that run the interface are controlled by the session too, as
    // further windows of it. Empty: no automation at all.
    std::string automation_label;
};

struct WebWindowSpec {
    std::string label;
    std::string address;  // full address on one of our schemes
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::optional<std::pair<int, int>> position;  // centred when none
    bool drag_and_drop = true;
    std::optional<std::vector<unsigned char>> icon_rgba;  // square, 8-bit RGBA
    std::function<void()> on_destroyed;
    // Called once after each finished load of the page.
    std::function<void()> on_loaded;
    // One document and nothing else: JavaScript off in the view's settings,
    // no bridge script, no message handler, no new views, no links handed on.
    bool isolated = false;
    // When set, it alone decides each navigation: true lets it go ahead.
    std::function<bool(const std::string& address)> allow_navigation;
};

// Names the application to the desktop, after init_toolkit (which would set
// the class again) and before the first window: the name and class its
// windows carry (which a desktop entry's StartupWMClass matches) and the
// icon of the theme they show, all the identifier.
void set_application_identity(const std::string& identifier);

// Opens the display; fails with the reason when there is none.
PlatformResult<void> init_toolkit();

// Sets up the shared web context; before any window or scheme.
PlatformResult<void> init_web_shell(WebShellOptions options);

// Registers a scheme for every web view; before the first window.
void register_scheme(const std::string& scheme, SchemeHandler handler, bool secure_and_cors);

// Window management.
PlatformResult<void> create_web_window(WebWindowSpec spec);
bool has_web_window(std::string_view label);
std::vector<std::string> web_window_labels();
bool present_web_window(std::string_view label);
bool focus_web_window(std::string_view label);
bool set_web_window_title(std::string_view label, std::string_view title);
bool destroy_web_window(std::string_view label);
// Asks the window to close as its close button does.
bool request_close_web_window(std::string_view label);
bool toggle_maximize_web_window(std::string_view label);
// Starts moving the window with the mouse button that is held on its page.
bool start_dragging_web_window(std::string_view label);
// The window the user works in (for dialogs); nothing when there is none.
void* active_gtk_window();

// Prints the window's page: the system print dialog, shown from the main loop
// soon after this returns, with `title` (the toolkit's own when empty), its
// printing to a file proposing `file_name` (one clean path component) in the
// user's files folder. With `pdf`, no dialog: the page is printed to that PDF
// file instead (test runs), and `printed` is called when it is written.
PlatformResult<void> print_web_window(std::string_view label, const std::string& title, const std::string& file_name,
                                      const std::optional<std::filesystem::path>& pdf, std::function<void()> printed);
// Loads the window's page again.
bool reload_web_window(std::string_view label);

// Hands an event to the page of one window, when the page listens to it.
// The name and payload reach the page's closure as call arguments.
void send_event(std::string_view label, std::string_view event, const std::string& payload_json);
// Whether the page of the window has registered a listener for the event.
bool listens_to(std::string_view label, std::string_view event);
// Book-keeping of the page's listeners, as the message handler allows them.
void add_listener(std::string_view label, std::string_view event);
void remove_listener(std::string_view label, std::string_view event);
// The page's close handlers have run: closes the window unless one
// prevented it, if a close request is pending.
void finish_close_request(std::string_view label, bool prevented);

// Runs script text in the page of a window as the body of an async function
// and hands back its result as JSON text. For the shell's own test runs only.
void run_page_script(std::string_view label, const std::string& body,
                     std::function<void(PlatformResult<std::string> result)> done);

// The visible part of the window's page as PNG bytes, painted by the web
// process into an image of its own. For drivers: a WebDriver screenshot
// waits for the view's next presentation, which a page drawn without
// accelerated compositing may never make once it holds still.
void snapshot_web_window(std::string_view label, std::function<void(PlatformResult<std::string> png)> done);

// Runs the main loop until quit_main_loop; returns its exit status.
int run_main_loop();
void quit_main_loop(int status);

}  // namespace ostrel_platform
