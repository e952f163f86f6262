#pragma once
// The backends behind make_global_shortcuts().
#include <chrono>
#include <memory>

#include "platform/global_shortcuts.hpp"
#include "platform/linux/xlib.hpp"

namespace zivq::platform {

// Binding through the portal may show the user a dialog; a registration the
// portal has not settled after this long is given up as not registered.
inline constexpr std::chrono::milliseconds kPortalShortcutBound = std::chrono::seconds(120);

// Passive key grabs on the root window of `display`, which it takes over.
std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts(Display* display);
// The desktop portal's GlobalShortcuts interface on the session bus; each
// registration is given up after `bound`.
std::unique_ptr<GlobalShortcuts> make_portal_global_shortcuts(std::chrono::milliseconds bound = kPortalShortcutBound);

}  // namespace zivq::platform
