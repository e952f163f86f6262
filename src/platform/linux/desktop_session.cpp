/*
 * Tells the session's windowing system from the type of GDK's default display, testing only for
 * the backends GDK was built with.
 */
#include "platform/linux/desktop_session.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace zivq::platform {

DesktopSession desktop_session() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return DesktopSession::NoDisplay;
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) return DesktopSession::Wayland;
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) return DesktopSession::X11;
#endif
    // Reached when the display belongs to neither tested backend.
    return DesktopSession::NoDisplay;
}

}  // namespace zivq::platform
