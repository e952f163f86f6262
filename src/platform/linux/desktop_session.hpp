#pragma once
// Which windowing system the desktop session speaks, as GDK's display tells.
// Wayland sessions export DISPLAY for Xwayland as well, so an X display that
// opens says nothing about the session: the backends of the colour sampler
// and the global shortcut are chosen by this instead.
namespace zivq::platform {

enum class DesktopSession { X11, Wayland, NoDisplay };

// The session of GDK's default display; NoDisplay before GTK has opened one.
// Main thread.
DesktopSession desktop_session();

}  // namespace zivq::platform
