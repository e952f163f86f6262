#pragma once
// The real Linux implementations of the platform services.
#include <memory>

#include "platform/global_shortcuts.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/services.hpp"

namespace zivq::platform {

std::shared_ptr<Clock> make_system_clock();
std::shared_ptr<RandomSource> make_system_random();
// How long the portal may take to answer the PickColor call itself, in
// milliseconds; its picker then stays open as long as the user takes. In an
// X11 session the loupe stands in soon. In a Wayland session nothing can, and
// a portal that D-Bus is still starting may answer late and then show its
// picker all the same, so the wait is longer. A request accepted but left
// without an outcome for `stalled_ms` counts as stalled when the user asks
// for a pick again: KWin's and GNOME's pickers are on screen within a second
// of the call, so a press after that is not one made at a picker in view.
struct PortalTimings {
    int x11_reply_ms = 2000;
    int wayland_reply_ms = 25000;
    int stalled_ms = 3000;
};
// The colour sampler of `session`: the desktop portal's picker, and in an X11
// session our own loupe where the portal cannot pick.
std::shared_ptr<ColorSampler> make_color_sampler(DesktopSession session, PortalTimings timings = {});
// libsecret (Secret Service).
std::shared_ptr<SecretStore> make_secret_store();
// By the session: the X11 key grab in an X11 session, the desktop portal in a
// Wayland session (whose Xwayland grab would fire only over X11 windows), none
// without a display.
std::unique_ptr<GlobalShortcuts> make_global_shortcuts(DesktopSession session);

}  // namespace zivq::platform
