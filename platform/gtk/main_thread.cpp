#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace ostrel_platform {

namespace {

std::atomic<std::thread::id> g_main_id{};

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void set_main_thread() { g_main_id = std::this_thread::get_id(); }

bool on_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> fn) {
    // An idle source on the default context, not g_main_context_invoke: the
    // latter runs at once when called on the main thread, which would make a
    // reply overtake the code that is still setting up the call.
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, boxed, free_posted);
}

}  // namespace ostrel_platform
