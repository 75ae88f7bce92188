// The web shell's state: its windows and the context they share, kept for the
// main thread. Shared by the files of the web shell only.
#pragma once

#include "platform/gtk/web_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/log.h"

namespace ostrel_platform::web_shell_state {

inline auto logger() { return pevo_core::log::get("ostrel_platform::gtk"); }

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

inline ShellData& shell() {
    static ShellData* data = new ShellData();  // lives as long as the process
    return *data;
}

inline WebWindow* find(std::string_view label) {
    auto& windows = shell().windows;
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

}  // namespace ostrel_platform::web_shell_state
