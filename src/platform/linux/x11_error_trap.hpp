#pragma once
// Catches the X protocol errors of one connection for the length of a scope.
// Xlib's error handler is process-wide, so errors of other connections go on
// to the handler that was installed before. Main thread only; traps do not
// nest.
#include "platform/linux/xlib.hpp"

namespace zivq::platform {

class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);  // errors of earlier requests are not ours
        current_ = this;
        previous_handler_ = XSetErrorHandler(&handle);
    }
    ~X11ErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_handler_);
        current_ = nullptr;
    }
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // The first error code seen so far (Success when none), after a round trip.
    unsigned char first_error() {
        XSync(display_, False);
        return first_error_;
    }

private:
    static int handle(Display* display, XErrorEvent* event) {
        X11ErrorTrap* trap = current_;
        if (trap->display_ != display) return trap->previous_handler_(display, event);
        if (trap->first_error_ == Success) trap->first_error_ = event->error_code;
        return 0;
    }

    static inline X11ErrorTrap* current_ = nullptr;
    Display* display_;
    XErrorHandler previous_handler_ = nullptr;
    unsigned char first_error_ = Success;
};

}  // namespace zivq::platform
