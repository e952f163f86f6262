#pragma once
// Reads the events of one X connection on the GLib default main context:
// the connection's socket is polled by the main loop, and every queued event
// is handed to a callback on the main thread.
#include <glib.h>

#include <functional>
#include <utility>

#include "platform/linux/xlib.hpp"

namespace zivq::platform {

class X11EventSource {
public:
    using OnEvent = std::function<void(XEvent&)>;

    X11EventSource(Display* display, OnEvent on_event) {
        source_ = reinterpret_cast<Source*>(g_source_new(&functions_, sizeof(Source)));
        source_->display = display;
        source_->on_event = new OnEvent(std::move(on_event));
        source_->poll.fd = ConnectionNumber(display);
        source_->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
        g_source_add_poll(&source_->base, &source_->poll);
        g_source_attach(&source_->base, nullptr);
    }
    ~X11EventSource() {
        g_source_destroy(&source_->base);
        g_source_unref(&source_->base);
    }
    X11EventSource(const X11EventSource&) = delete;
    X11EventSource& operator=(const X11EventSource&) = delete;

private:
    struct Source {
        GSource base;
        Display* display;
        OnEvent* on_event;
        GPollFD poll;
    };

    // Events Xlib has already read (for instance during an XSync) sit in its
    // queue with nothing left on the socket, so prepare and check look there too.
    static gboolean prepare(GSource* base, gint* timeout) {
        *timeout = -1;
        auto* source = reinterpret_cast<Source*>(base);
        return XEventsQueued(source->display, QueuedAlready) > 0;
    }
    static gboolean check(GSource* base) {
        auto* source = reinterpret_cast<Source*>(base);
        return (source->poll.revents & G_IO_IN) != 0 || XEventsQueued(source->display, QueuedAlready) > 0;
    }
    static gboolean dispatch(GSource* base, GSourceFunc, gpointer) {
        auto* source = reinterpret_cast<Source*>(base);
        // The callback may end the owner, which destroys this source and
        // closes the display: stop reading as soon as that happens.
        while (!g_source_is_destroyed(base) && XPending(source->display) > 0) {
            XEvent event;
            XNextEvent(source->display, &event);
            (*source->on_event)(event);
        }
        return G_SOURCE_CONTINUE;
    }
    static void finalize(GSource* base) { delete reinterpret_cast<Source*>(base)->on_event; }

    static inline GSourceFuncs functions_{prepare, check, dispatch, finalize, nullptr, nullptr};
    Source* source_;
};

}  // namespace zivq::platform
