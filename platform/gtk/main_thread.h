// Carrying work over to the GTK main thread. GTK and WebKit may be touched
// only from the thread that runs the main loop; the run time's threads hand
// their work to it through these.
#pragma once

#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace ostrel_platform {

// Marks the calling thread as the main thread; called once before the loop runs.
void set_main_thread();
bool on_main_thread();

// Runs `fn` on the main loop, later; safe from any thread.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for its result. From the main
// thread itself it runs at once; from elsewhere the caller blocks until the
// loop has run it, so never call it while holding a lock the main thread takes.
template <typename Fn>
auto call_on_main(Fn&& fn) -> std::invoke_result_t<Fn> {
    using R = std::invoke_result_t<Fn>;
    if (on_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<Fn>(fn));
    auto result = task->get_future();
    post_to_main([task] { (*task)(); });
    return result.get();
}

}  // namespace ostrel_platform
