#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace zivq::shell::gtk {
namespace {

std::atomic<std::thread::id> main_thread_id{};

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> work) {
    // An idle source attached to the default context: unlike
    // g_main_context_invoke it never runs the work on the calling thread when
    // the loop is not running yet.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new std::function<void()>(std::move(work)), free_posted);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace zivq::shell::gtk
