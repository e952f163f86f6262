#include <memory>
#include <utility>

#include "platform/linux/color_sampler_backends.hpp"
#include "platform/linux/linux_services.hpp"

namespace zivq::platform {
namespace {

// How long a Close sent as the program ends may take to leave it.
constexpr int kFlushAtEndMs = 1000;

// The sampler of the desktop session. A Wayland session has only the
// portal's picker: our loupe, an X11 window, cannot see Wayland windows. An
// X11 session asks the portal first; once it has failed to pick, this pick
// and every later one go to the loupe.
class DesktopColorSampler final : public ColorSampler, public std::enable_shared_from_this<DesktopColorSampler> {
public:
    DesktopColorSampler(DesktopSession session, PortalTimings timings) : session_(session), timings_(timings) {}

    void show(OnSelected on_selected) override {
        switch (session_) {
            case DesktopSession::NoDisplay:
                on_selected(fail("no desktop session to pick a colour from"));
                return;
            case DesktopSession::Wayland:
                ask_portal(std::move(on_selected), timings_.wayland_reply_ms);
                return;
            case DesktopSession::X11:
                if (portal_cannot_pick_) {
                    show_loupe(std::move(on_selected));
                    return;
                }
                ask_portal(std::move(on_selected), timings_.x11_reply_ms);
                return;
        }
    }

    void ask_again() override {
        if (!portal_pick_ || !portal_pick_->waiting() || portal_pick_->age().count() < timings_.stalled_ms) return;
        OnSelected on_selected = withdraw_portal_pick();
        // A portal that leaves a request unanswered is not asked again where
        // the loupe can stand in.
        if (session_ == DesktopSession::X11) portal_cannot_pick_ = true;
        show(std::move(on_selected));
    }

    void close() override {
        if (!portal_pick_) return;
        withdraw_portal_pick();
        flush_session_bus(kFlushAtEndMs);
    }

private:
    void ask_portal(OnSelected on_selected, int reply_bound_ms) {
        portal_pick_ = std::make_unique<PortalColorPick>(
            std::move(on_selected),
            [weak = weak_from_this()](OnSelected on_selected, Outcome outcome) {
                std::shared_ptr<DesktopColorSampler> self = weak.lock();
                if (outcome.ok() || !self || self->session_ != DesktopSession::X11) {
                    on_selected(std::move(outcome));
                    return;
                }
                self->portal_cannot_pick_ = true;
                self->show_loupe(std::move(on_selected));
            },
            reply_bound_ms);
    }

    OnSelected withdraw_portal_pick() {
        std::unique_ptr<PortalColorPick> pick = std::move(portal_pick_);
        return pick->withdraw();
    }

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
    PortalTimings timings_;
    bool portal_cannot_pick_ = false;
    std::unique_ptr<PortalColorPick> portal_pick_;  // the latest request to the portal
    std::unique_ptr<X11Loupe> loupe_;
};

}  // namespace

std::shared_ptr<ColorSampler> make_color_sampler(DesktopSession session, PortalTimings timings) {
    return std::make_shared<DesktopColorSampler>(session, timings);
}

}  // namespace zivq::platform
