#pragma once
// The clipboard on a Wayland desktop. GTK 3 sets the selection with the
// serial of the last input event on its own windows, and the compositor
// takes it only from the client with the keyboard focus: a copy made while
// another program's window has the focus is dropped without a word. Where
// the compositor offers the data-control protocol (KWin, wlroots), the text
// goes through it, whichever window has the focus; where it does not, a copy
// while no window of the program has the focus waits a moment for one to get
// it (a pick's answer may come just before the focus comes back from the
// desktop's picker), and fails after that.
#include <gdk/gdk.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "shell/app.hpp"

struct wl_display;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace zivq::shell::gtk {

// Makes `text` the content of GTK's own clipboard, which the X server takes
// from any client and a Wayland compositor only from the focused one.
void write_toolkit_clipboard(GdkDisplay* display, const std::string& text);

class WaylandClipboard {
public:
    // None where `display` is not a Wayland display. Looks for the
    // data-control manager with a blocking round trip to the compositor:
    // call it on the main thread before the main loop runs.
    static std::unique_ptr<WaylandClipboard> open(GdkDisplay* display);
    ~WaylandClipboard();
    WaylandClipboard(const WaylandClipboard&) = delete;
    WaylandClipboard& operator=(const WaylandClipboard&) = delete;

    // Main thread. Makes `text` the clipboard's content; `done` gets the
    // outcome, at once or, while a copy waits for the focus, once a window
    // of the program gets it or a second has passed. A later write replaces
    // a waiting one: the waiting one then fails at once, since its text never
    // reached the clipboard.
    void write(const std::string& text, ClipboardDone done);

private:
    // One text on offer, until the compositor cancels it.
    struct Source {
        WaylandClipboard* owner;
        zwlr_data_control_source_v1* proxy;
        std::shared_ptr<const std::string> text;
    };

    // A copy waiting for a window of the program to get the keyboard focus.
    struct Waiting {
        std::string text;
        ClipboardDone done;
        gulong focus_hook;
        guint timeout;
    };

    WaylandClipboard(GdkDisplay* display, wl_display* connection, zwlr_data_control_manager_v1* manager)
        : display_(display), connection_(connection), manager_(manager) {}
    zwlr_data_control_device_v1* device();
    Status write_through_data_control(const std::string& text);
    void wait_for_focus(const std::string& text, ClipboardDone done);
    // The waiting copy's completion, its wait ended.
    ClipboardDone end_wait();

    static void on_device_finished(void* self, zwlr_data_control_device_v1* device);
    static void on_data_offer(void* self, zwlr_data_control_device_v1* device, zwlr_data_control_offer_v1* offer);
    static void on_selection(void* self, zwlr_data_control_device_v1* device, zwlr_data_control_offer_v1* offer);
    static void on_send(void* source, zwlr_data_control_source_v1* proxy, const char* mime_type, std::int32_t fd);
    static void on_cancelled(void* source, zwlr_data_control_source_v1* proxy);
    static gboolean on_focus_in(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer self);
    static gboolean on_wait_over(gpointer self);

    GdkDisplay* display_;
    wl_display* connection_;
    zwlr_data_control_manager_v1* manager_;  // null: the compositor offers none
    zwlr_data_control_device_v1* device_ = nullptr;  // of GDK's seat, made on the first write
    std::list<Source> sources_;  // stable addresses: the listeners hold them
    // Another client's offers, kept until the compositor has named them: an
    // event that names an offer the program destroyed cannot be read.
    zwlr_data_control_offer_v1* introduced_ = nullptr;  // by data_offer, not yet named
    zwlr_data_control_offer_v1* selection_ = nullptr;   // named by the last selection event
    std::optional<Waiting> waiting_;
};

}  // namespace zivq::shell::gtk
