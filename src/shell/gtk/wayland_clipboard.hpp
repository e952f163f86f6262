#pragma once
// The clipboard on a Wayland desktop. GTK 3 sets the selection with the
// serial of the last input event on its own windows, and the compositor
// takes it only from the client with the keyboard focus: a copy made while
// another program's window has the focus is dropped without a word. Where
// the compositor offers the data-control protocol (KWin, wlroots), the text
// goes through it, whichever window has the focus; where it does not, a copy
// while no window of the program has the focus is reported as a failure.
#include <gdk/gdk.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"

struct wl_display;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_source_v1;

namespace zivq::shell::gtk {

class WaylandClipboard {
public:
    // None where `display` is not a Wayland display. Looks for the
    // data-control manager with a blocking round trip to the compositor:
    // call it on the main thread before the main loop runs.
    static std::unique_ptr<WaylandClipboard> open(GdkDisplay* display);
    ~WaylandClipboard();
    WaylandClipboard(const WaylandClipboard&) = delete;
    WaylandClipboard& operator=(const WaylandClipboard&) = delete;

    // Main thread. The outcome of making `text` the clipboard's content, or
    // none where GtkClipboard is to write it: no data-control, and a window
    // of the program has the keyboard focus.
    std::optional<Status> write(const std::string& text);

private:
    // One text on offer, until the compositor cancels it.
    struct Source {
        WaylandClipboard* owner;
        zwlr_data_control_source_v1* proxy;
        std::shared_ptr<const std::string> text;
    };

    WaylandClipboard(GdkDisplay* display, wl_display* connection, zwlr_data_control_manager_v1* manager)
        : display_(display), connection_(connection), manager_(manager) {}
    zwlr_data_control_device_v1* device();

    static void on_device_finished(void* self, zwlr_data_control_device_v1* device);
    static void on_send(void* source, zwlr_data_control_source_v1* proxy, const char* mime_type, std::int32_t fd);
    static void on_cancelled(void* source, zwlr_data_control_source_v1* proxy);

    GdkDisplay* display_;
    wl_display* connection_;
    zwlr_data_control_manager_v1* manager_;  // null: the compositor offers none
    zwlr_data_control_device_v1* device_ = nullptr;  // of GDK's seat, made on the first write
    std::list<Source> sources_;  // stable addresses: the listeners hold them
};

}  // namespace zivq::shell::gtk
