#include "shell/gtk/wayland_clipboard.hpp"

#include <fcntl.h>
#include <gdk/gdkwayland.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "base/system_error.hpp"
#include "data-control-client-protocol.h"

namespace zivq::shell::gtk {
namespace {

// The types a text is offered as. GTK 3 and wl-paste ask for
// text/plain;charset=utf-8, GTK for UTF8_STRING where that is missing (it
// takes no plain text/plain); text/plain, TEXT and STRING serve older
// programs. Every type gets the same UTF-8 bytes.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "TEXT", "STRING",
                                      "text/plain"};

// --- handing the text to a paste ---------------------------------------------

// One paste: the text goes into the pipe the pasting program reads, as much
// at a time as the pipe takes, so a slow reader never holds up the main loop.
struct PipeWriter {
    int fd;
    std::shared_ptr<const std::string> text;
    std::size_t written = 0;
};

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the
// program: the signal is blocked for the call, and one it raised is taken.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_signal, previous, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    sigpending(&pending);
    bool already_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t written = ::write(fd, data, size);
    int error = errno;
    if (written < 0 && error == EPIPE && !already_pending) {
        const timespec no_wait{};
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

// Writes what the pipe takes; true once the writer is done, with the whole
// text written or the reader gone.
bool write_some(PipeWriter& writer) {
    const std::string& text = *writer.text;
    while (writer.written < text.size()) {
        ssize_t written = write_without_sigpipe(writer.fd, text.data() + writer.written, text.size() - writer.written);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno != EAGAIN;
        }
        writer.written += static_cast<std::size_t>(written);
    }
    return true;
}

gboolean on_pipe_ready(gint, GIOCondition, gpointer writer) {
    return write_some(*static_cast<PipeWriter*>(writer)) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void end_writer(gpointer data) {
    auto* writer = static_cast<PipeWriter*>(data);
    close(writer->fd);
    delete writer;
}

void send_text(int fd, std::shared_ptr<const std::string> text) {
    auto* writer = new PipeWriter{fd, std::move(text)};
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 || write_some(*writer)) {
        end_writer(writer);
        return;
    }
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP),
                       on_pipe_ready, writer, end_writer);
}

// --- finding the data-control manager ----------------------------------------

void on_global(void* found, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t) {
    if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
        *static_cast<std::optional<std::uint32_t>*>(found) = name;
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registry_listener{on_global, on_global_remove};

// The compositor's data-control manager, or null where it offers none. The
// registry is read on a queue of its own, so that the round trip dispatches
// none of GDK's events; the manager then moves to GDK's queue, whose events
// GDK's source on the main loop dispatches, and the objects made from it
// with it.
zwlr_data_control_manager_v1* bind_data_control(wl_display* connection) {
    wl_event_queue* queue = wl_display_create_queue(connection);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(connection));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    std::optional<std::uint32_t> found;
    wl_registry_add_listener(registry, &registry_listener, &found);
    zwlr_data_control_manager_v1* manager = nullptr;
    if (wl_display_roundtrip_queue(connection, queue) >= 0 && found) {
        manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, *found, &zwlr_data_control_manager_v1_interface, 1));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(manager), nullptr);
    }
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    wl_event_queue_destroy(queue);
    return manager;
}

// --- the focus, where there is no data-control -------------------------------

bool program_has_keyboard_focus() {
    GList* windows = gtk_window_list_toplevels();
    bool focused = false;
    for (GList* window = windows; window != nullptr; window = window->next)
        focused = focused || gtk_window_is_active(GTK_WINDOW(window->data));
    g_list_free(windows);
    return focused;
}

// The program never reads the clipboard: each offer the compositor
// introduces for the selection is destroyed at once.
void on_data_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    zwlr_data_control_offer_v1_destroy(offer);
}

void on_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}

}  // namespace

std::unique_ptr<WaylandClipboard> WaylandClipboard::open(GdkDisplay* display) {
    if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return nullptr;
    wl_display* connection = gdk_wayland_display_get_wl_display(display);
    return std::unique_ptr<WaylandClipboard>(new WaylandClipboard(display, connection, bind_data_control(connection)));
}

WaylandClipboard::~WaylandClipboard() {
    for (Source& source : sources_) zwlr_data_control_source_v1_destroy(source.proxy);
    if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
    if (manager_ != nullptr) zwlr_data_control_manager_v1_destroy(manager_);
}

zwlr_data_control_device_v1* WaylandClipboard::device() {
    if (device_ != nullptr) return device_;
    GdkSeat* seat = gdk_display_get_default_seat(display_);
    if (seat == nullptr) return nullptr;
    static const zwlr_data_control_device_v1_listener listener{on_data_offer, on_selection, on_device_finished};
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, gdk_wayland_seat_get_wl_seat(seat));
    zwlr_data_control_device_v1_add_listener(device_, &listener, this);
    return device_;
}

void WaylandClipboard::on_device_finished(void* self, zwlr_data_control_device_v1* device) {
    // The seat is gone; the next write asks for a device of GDK's seat then.
    zwlr_data_control_device_v1_destroy(device);
    static_cast<WaylandClipboard*>(self)->device_ = nullptr;
}

void WaylandClipboard::on_send(void* source, zwlr_data_control_source_v1*, const char*, std::int32_t fd) {
    // Every type gets the same UTF-8 text.
    send_text(fd, static_cast<Source*>(source)->text);
}

void WaylandClipboard::on_cancelled(void* data, zwlr_data_control_source_v1* proxy) {
    // Another text took the clipboard's place.
    auto* source = static_cast<Source*>(data);
    zwlr_data_control_source_v1_destroy(proxy);
    source->owner->sources_.remove_if([source](const Source& held) { return &held == source; });
}

std::optional<Status> WaylandClipboard::write(const std::string& text) {
    if (manager_ == nullptr) {
        if (program_has_keyboard_focus()) return std::nullopt;
        return fail("this Wayland desktop takes the clipboard only from the window with the keyboard focus, "
                    "and no window of the program has it");
    }
    zwlr_data_control_device_v1* selection = device();
    if (selection == nullptr) return fail("the Wayland desktop has no seat whose clipboard could be set");

    static const zwlr_data_control_source_v1_listener listener{on_send, on_cancelled};
    Source& source = sources_.emplace_back(Source{this, zwlr_data_control_manager_v1_create_data_source(manager_),
                                                  std::make_shared<const std::string>(text)});
    zwlr_data_control_source_v1_add_listener(source.proxy, &listener, &source);
    for (const char* type : kTextTypes) zwlr_data_control_source_v1_offer(source.proxy, type);
    zwlr_data_control_device_v1_set_selection(selection, source.proxy);
    if (wl_display_flush(connection_) < 0 && errno != EAGAIN)
        return fail("could not reach the Wayland compositor: " + system_error_text(errno));
    return success();
}

}  // namespace zivq::shell::gtk
