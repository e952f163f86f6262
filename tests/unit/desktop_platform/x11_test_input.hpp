#pragma once
// Test helpers: fake input through XTest on a connection of the test's own,
// and running the GLib default main loop until something has happened.
#include <glib.h>

#include <functional>
#include <initializer_list>
#include <iterator>

#include "platform/linux/xlib.hpp"

// XTest's header needs Xlib's Status macro, which platform/xlib.hpp removes.
#define Status int
#include <X11/extensions/XTest.h>
#undef Status

namespace zivq::testing {

class FakeInput {
public:
    FakeInput() : display_(XOpenDisplay(nullptr)) {}
    ~FakeInput() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    Display* display() const { return display_; }

    void key(KeySym symbol, bool press) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), press ? True : False, CurrentTime);
        XSync(display_, False);
    }
    // Presses the keys in order, then releases them in reverse order.
    void chord(std::initializer_list<KeySym> symbols) {
        for (KeySym symbol : symbols) key(symbol, true);
        for (auto it = std::rbegin(symbols); it != std::rend(symbols); ++it) key(*it, false);
    }
    void move_pointer(int x, int y) {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        XSync(display_, False);
    }
    void click(unsigned button) {
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
        XSync(display_, False);
    }
    // Turns the lock modifier of `lock_symbol` (Num_Lock, Caps_Lock) on or off.
    void set_lock(KeySym lock_symbol, bool on) {
        unsigned mask = XkbKeysymToModifiers(display_, lock_symbol);
        XkbLockModifiers(display_, XkbUseCoreKbd, mask, on ? mask : 0);
        XSync(display_, False);
    }

    // Makes the server repeat a held key after `delay_ms`, then every
    // `interval_ms`, until restore_key_repeat().
    void set_key_repeat(unsigned delay_ms, unsigned interval_ms) {
        XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &saved_delay_, &saved_interval_);
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delay_ms, interval_ms);
        XSync(display_, False);
    }
    void restore_key_repeat() {
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, saved_delay_, saved_interval_);
        XSync(display_, False);
    }

private:
    Display* display_;
    unsigned saved_delay_ = 0;
    unsigned saved_interval_ = 0;
};

// Runs the default main context until `done` holds; false when it did not
// happen within a few seconds (a guard against hanging, not a time limit
// under test).
inline bool run_main_loop_until(const std::function<bool()>& done) {
    gint64 give_up = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > give_up) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

// Runs the default main context for `milliseconds`, for instance while a
// key is held down.
inline void run_main_loop_for(unsigned milliseconds) {
    gint64 stop = g_get_monotonic_time() + gint64{milliseconds} * 1000;
    while (g_get_monotonic_time() < stop) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
}

}  // namespace zivq::testing
