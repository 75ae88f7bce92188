// What the application needs of the window shell: events to windows, the
// windows themselves, native dialogs and the system's default handler. The
// GTK shell implements it for the real client; the headless driver has a
// stand-in that records events and answers dialogs from a script.
//
// Threads: every method may be called from any thread. Methods that touch
// windows carry their work over to the GTK main thread; those that return a
// value wait for it there, so they must never be called while holding a lock
// that the main thread may want. Dialogs block until the user closes them:
// call them only from the blocking pool, never from a task of the run time
// and never from the main thread.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/command_error.h"

namespace ovelta_lib {

// A failure of the shell itself, in its own words: the command error "app"
// with this text, which commands answer as it is.
inline CommandError shell_error(std::string text) { return command_error_new("app", std::move(text)); }

template <typename T>
using ShellResult = CommandResult<T>;

// What the shell reports of a window it built for the application.
enum class WindowEvent {
    Destroyed,  // the window is gone; its label is free again
};

struct WindowSpec {
    std::string label;  // "compose-<id>", "print-<hex>"
    // Either a page of the embedded interface with its query
    // ("index.html?compose=abc") or a full address on one of our own
    // schemes ("ovelta-print://localhost/<id>").
    std::string page;
    std::string title;
    int width = 0;  // inner size, logical pixels
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    // Where the window opens: a position on screen, or centred when none.
    std::optional<std::pair<int, int>> position;
    bool drag_and_drop = true;  // the web view's own handling of dropped files
    // Called on the main thread with each event of the window; may be empty.
    std::function<void(WindowEvent)> on_event;
    // A window that shows one document and nothing else (a print window): its
    // page runs no script, has no command channel and opens no other view.
    bool isolated = false;
    // When set, decides each navigation of the window's page (main thread):
    // true lets it go ahead. New views are refused either way.
    std::function<bool(const std::string& address)> allow_navigation;
    // Called on the main thread after each finished load of the page.
    std::function<void()> on_loaded;
};

struct FileFilter {
    std::string name;                     // "Mail files"
    std::vector<std::string> extensions;  // without the dot: "mbox", "eml"
};

struct OpenDialog {
    std::string title;  // empty: the system's own
    std::vector<FileFilter> filters;
    bool multiple = false;
};

struct SaveDialog {
    std::string title;
    std::string file_name;  // proposed name, already cleaned
    std::vector<FileFilter> filters;
};

struct PrintDialog {
    std::string title;      // empty: the system's own
    std::string file_name;  // proposed for printing to a file, already cleaned
};

// The interface's two languages.
enum class UiLanguage { Arabic, English };

// "ar" and "en", as the pages name them; nothing for any other text.
inline std::optional<UiLanguage> ui_language_named(std::string_view name) {
    if (name == "ar") return UiLanguage::Arabic;
    if (name == "en") return UiLanguage::English;
    return std::nullopt;
}

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageDialog {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    MessageButtons buttons = MessageButtons::Ok;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Events. The payload reaches the page as data, never as script text;
    // ordered JSON, because records keep their declared key order.
    // Sends to the windows whose label equals `label` exactly; no such
    // window is not an error (the event goes nowhere).
    virtual ShellResult<void> emit_to(std::string_view label, std::string_view event,
                                      nlohmann::ordered_json payload) = 0;
    // Sends to every window whose label matches `pattern`, where "*" stands
    // for any run of characters ("compose-*").
    virtual ShellResult<void> emit_matching(std::string_view pattern, std::string_view event,
                                            nlohmann::ordered_json payload) = 0;

    // Windows, by label.
    virtual std::vector<std::string> window_labels() = 0;
    virtual bool has_window(std::string_view label) = 0;
    // Builds and shows a window; fails when the label is taken or the
    // window can't be built.
    virtual ShellResult<void> create_window(WindowSpec spec) = 0;
    // Asks the window to take the keyboard focus.
    virtual ShellResult<void> focus_window(std::string_view label) = 0;
    // Un-minimises it, shows it and gives it the focus, in that order; the
    // first of these that fails ends the call with its error.
    virtual ShellResult<void> present_window(std::string_view label) = 0;
    virtual ShellResult<void> set_window_title(std::string_view label, std::string_view title) = 0;
    // Destroys the window at once, without a close request to its page.
    virtual ShellResult<void> destroy_window(std::string_view label) = 0;
    // Asks the window's web view to print its page: the system print dialog
    // opens for it. Returns once asked, not when the dialog closes.
    virtual ShellResult<void> print_window(std::string_view label, PrintDialog /*dialog*/) {
        return shell_error("no window labelled " + std::string(label) + " can print here");
    }

    // Native dialogs; blocking, see above. Nothing when the user cancelled.
    virtual ShellResult<std::optional<std::vector<std::filesystem::path>>> pick_files(OpenDialog dialog) = 0;
    virtual ShellResult<std::optional<std::filesystem::path>> pick_save_path(SaveDialog dialog) = 0;
    // True when the user confirmed (OK or Yes).
    virtual ShellResult<bool> show_message(MessageDialog dialog) = 0;

    // The interface's language as the calls of its pages last gave it: the
    // dialogs' texts and the toolkit's own follow it. Arabic, the
    // interface's own default, until a page has said.
    UiLanguage interface_language() const { return language_.load(); }
    // A shell whose toolkit has texts of its own switches them too.
    virtual void note_interface_language(UiLanguage language) { language_.store(language); }

    // The system's default handler. The caller has already judged the
    // address; the shell only hands it over.
    virtual ShellResult<void> open_url(std::string_view address) = 0;
    virtual ShellResult<void> open_file(const std::filesystem::path& path) = 0;

private:
    std::atomic<UiLanguage> language_{UiLanguage::Arabic};
};

}  // namespace ovelta_lib
