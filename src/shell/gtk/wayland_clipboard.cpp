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

// How long a copy waits for a window of the program to get the keyboard focus.
constexpr guint kFocusWaitMilliseconds = 1000;

constexpr const char* kNoFocusText =
    "this Wayland desktop takes the clipboard only from the window with the keyboard focus, "
    "and no window of the program has it";

void destroy_offer(zwlr_data_control_offer_v1*& offer) {
    if (offer != nullptr) zwlr_data_control_offer_v1_destroy(offer);
    offer = nullptr;
}

}  // namespace

void write_toolkit_clipboard(GdkDisplay* display, const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // Hands the text to a clipboard manager, where one runs, so it outlives the program.
    gtk_clipboard_store(clipboard);
}

std::unique_ptr<WaylandClipboard> WaylandClipboard::open(GdkDisplay* display) {
    if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return nullptr;
    wl_display* connection = gdk_wayland_display_get_wl_display(display);
    return std::unique_ptr<WaylandClipboard>(new WaylandClipboard(display, connection, bind_data_control(connection)));
}

WaylandClipboard::~WaylandClipboard() {
    // A copy still waiting gets no answer: the program is ending.
    if (waiting_) (void)end_wait();
    destroy_offer(introduced_);
    destroy_offer(selection_);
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
    auto* clipboard = static_cast<WaylandClipboard*>(self);
    destroy_offer(clipboard->introduced_);
    destroy_offer(clipboard->selection_);
    zwlr_data_control_device_v1_destroy(device);
    clipboard->device_ = nullptr;
}

void WaylandClipboard::on_data_offer(void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    // The program never reads the clipboard, but the selection event that
    // follows names this offer: it is kept until then. An offer introduced
    // before it and never named is replaced.
    auto* clipboard = static_cast<WaylandClipboard*>(self);
    destroy_offer(clipboard->introduced_);
    clipboard->introduced_ = offer;
}

void WaylandClipboard::on_selection(void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    // The named offer (or none) replaces the one named before.
    auto* clipboard = static_cast<WaylandClipboard*>(self);
    if (clipboard->introduced_ == offer) clipboard->introduced_ = nullptr;
    if (clipboard->selection_ != offer) destroy_offer(clipboard->selection_);
    destroy_offer(clipboard->introduced_);
    clipboard->selection_ = offer;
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

void WaylandClipboard::write(const std::string& text, ClipboardDone done) {
    if (manager_ != nullptr) return done(write_through_data_control(text));
    if (waiting_) end_wait()(fail("a later copy replaced it before a window of the program had the keyboard focus"));
    if (!program_has_keyboard_focus()) return wait_for_focus(text, std::move(done));
    write_toolkit_clipboard(display_, text);
    done(success());
}

Status WaylandClipboard::write_through_data_control(const std::string& text) {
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

void WaylandClipboard::wait_for_focus(const std::string& text, ClipboardDone done) {
    // GTK emits focus-in-event on a toplevel when the compositor gives it the
    // keyboard, after GDK took that event's serial, with which GtkClipboard
    // then sets the selection. The hook sees every window, also one made
    // while the copy waits.
    guint focus_in = g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET);
    waiting_ = Waiting{text, std::move(done), g_signal_add_emission_hook(focus_in, 0, on_focus_in, this, nullptr),
                       g_timeout_add(kFocusWaitMilliseconds, on_wait_over, this)};
}

ClipboardDone WaylandClipboard::end_wait() {
    if (waiting_->focus_hook != 0)
        g_signal_remove_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), waiting_->focus_hook);
    if (waiting_->timeout != 0) g_source_remove(waiting_->timeout);
    ClipboardDone done = std::move(waiting_->done);
    waiting_.reset();
    return done;
}

gboolean WaylandClipboard::on_focus_in(GSignalInvocationHint*, guint count, const GValue* values, gpointer self) {
    if (count == 0 || !GTK_IS_WINDOW(g_value_get_object(&values[0]))) return TRUE;
    auto* clipboard = static_cast<WaylandClipboard*>(self);
    // GLib removes the hook on the FALSE below.
    clipboard->waiting_->focus_hook = 0;
    std::string text = std::move(clipboard->waiting_->text);
    ClipboardDone done = clipboard->end_wait();
    write_toolkit_clipboard(clipboard->display_, text);
    done(success());
    return FALSE;
}

gboolean WaylandClipboard::on_wait_over(gpointer self) {
    auto* clipboard = static_cast<WaylandClipboard*>(self);
    // GLib removes the timeout on G_SOURCE_REMOVE.
    clipboard->waiting_->timeout = 0;
    clipboard->end_wait()(fail(kNoFocusText));
    return G_SOURCE_REMOVE;
}

}  // namespace zivq::shell::gtk
