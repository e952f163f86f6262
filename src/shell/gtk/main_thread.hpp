#pragma once
// The GTK main thread: the one thread that touches GTK and WebKit.
#include <functional>

namespace zivq::shell::gtk {

// Marks the calling thread as the main thread.
void mark_main_thread();
bool on_main_thread();
// Queues `work` on the default main context; it runs on the main thread's loop.
void post_to_main(std::function<void()> work);

}  // namespace zivq::shell::gtk
