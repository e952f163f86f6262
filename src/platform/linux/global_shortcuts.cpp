/*
 * Chooses the global-shortcut backend for the session: the portal on Wayland, or Xlib on X11 with
 * a display opened here. Otherwise every registration fails at once with the reason this object
 * was built with.
 */
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/global_shortcuts_backends.hpp"
#include "platform/linux/linux_services.hpp"
#include "platform/linux/xlib.hpp"

namespace zivq::platform {
namespace {

// A session without a display: nothing can be registered.
class NoGlobalShortcuts final : public GlobalShortcuts {
public:
    explicit NoGlobalShortcuts(std::string reason) : reason_(std::move(reason)) {}
    // The handler is never kept; only the outcome callback runs, with the failure.
    void register_shortcut(const std::string&, Handler, Outcome on_outcome) override { on_outcome(fail(reason_)); }

private:
    std::string reason_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_global_shortcuts(DesktopSession session) {
    switch (session) {
        case DesktopSession::Wayland:
            return make_portal_global_shortcuts();
        case DesktopSession::X11:
            // The opened display goes to the X11 backend; if it does not open, registrations
            // report that instead.
            if (Display* display = XOpenDisplay(nullptr)) return make_x11_global_shortcuts(display);
            return std::make_unique<NoGlobalShortcuts>("the X display does not open");
        case DesktopSession::NoDisplay:
            break;
    }
    return std::make_unique<NoGlobalShortcuts>("global shortcuts need an X11 or a Wayland session");
}

}  // namespace zivq::platform
