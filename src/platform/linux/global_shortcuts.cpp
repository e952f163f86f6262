#include <cstdlib>

#include "platform/linux/global_shortcuts_backends.hpp"
#include "platform/linux/linux_services.hpp"
#include "platform/linux/xlib.hpp"

namespace zivq::platform {
namespace {

// A session with neither an X display nor Wayland: nothing can be registered.
class NoGlobalShortcuts final : public GlobalShortcuts {
public:
    Status register_shortcut(const std::string&, Handler) override {
        return fail("global shortcuts need an X display or a Wayland session");
    }
};

bool wayland_session() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland != nullptr && *wayland != '\0';
}

}  // namespace

std::unique_ptr<GlobalShortcuts> make_global_shortcuts() {
    if (Display* display = XOpenDisplay(nullptr)) return make_x11_global_shortcuts(display);
    if (wayland_session()) return make_portal_global_shortcuts();
    return std::make_unique<NoGlobalShortcuts>();
}

}  // namespace zivq::platform
