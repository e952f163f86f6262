#pragma once
// The backends behind make_global_shortcuts().
#include <memory>

#include "platform/global_shortcuts.hpp"
#include "platform/linux/xlib.hpp"

namespace zivq::platform {

// Passive key grabs on the root window of `display`, which it takes over.
std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts(Display* display);
// The desktop portal's GlobalShortcuts interface on the session bus.
std::unique_ptr<GlobalShortcuts> make_portal_global_shortcuts();

}  // namespace zivq::platform
