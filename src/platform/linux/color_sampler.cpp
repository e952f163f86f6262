#include <memory>
#include <utility>

#include "platform/linux/color_sampler_backends.hpp"
#include "platform/linux/linux_services.hpp"

namespace zivq::platform {
namespace {

// The sampler of the desktop session. A Wayland session has only the
// portal's picker: our loupe, an X11 window, cannot see Wayland windows. An
// X11 session asks the portal first; once it has failed to pick, this pick
// and every later one go to the loupe.
class DesktopColorSampler final : public ColorSampler, public std::enable_shared_from_this<DesktopColorSampler> {
public:
    DesktopColorSampler(DesktopSession session, PortalReplyBounds bounds) : session_(session), bounds_(bounds) {}

    void show(OnSelected on_selected) override {
        switch (session_) {
            case DesktopSession::NoDisplay:
                on_selected(fail("no desktop session to pick a colour from"));
                return;
            case DesktopSession::Wayland:
                start_portal_color_pick(std::move(on_selected), bounds_.wayland_ms);
                return;
            case DesktopSession::X11:
                if (portal_cannot_pick_) {
                    show_loupe(std::move(on_selected));
                    return;
                }
                start_portal_color_pick(
                    [weak = weak_from_this(), on_selected = std::move(on_selected)](Outcome outcome) {
                        std::shared_ptr<DesktopColorSampler> self = weak.lock();
                        if (outcome.ok() || !self) {
                            on_selected(std::move(outcome));
                            return;
                        }
                        self->portal_cannot_pick_ = true;
                        self->show_loupe(on_selected);
                    },
                    bounds_.x11_ms);
                return;
        }
    }

private:
    void show_loupe(OnSelected on_selected) {
        if (!loupe_) {
            auto opened = open_x11_loupe();
            if (!opened) {
                on_selected(fail(opened.error()));
                return;
            }
            loupe_ = std::move(*opened);
        }
        loupe_->show(std::move(on_selected));
    }

    DesktopSession session_;
    PortalReplyBounds bounds_;
    bool portal_cannot_pick_ = false;
    std::unique_ptr<X11Loupe> loupe_;
};

}  // namespace

std::shared_ptr<ColorSampler> make_color_sampler(DesktopSession session, PortalReplyBounds bounds) {
    return std::make_shared<DesktopColorSampler>(session, bounds);
}

}  // namespace zivq::platform
