#include <memory>
#include <utility>

#include "platform/linux/color_sampler_backends.hpp"
#include "platform/linux/linux_services.hpp"

namespace zivq::platform {
namespace {

// The portal's picker where one answers, else our X11 loupe. Once the portal
// has failed to answer, later picks go straight to the loupe.
class DesktopColorSampler final : public ColorSampler {
public:
    Status show(OnSelected on_selected) override {
        if (!portal_missing_) {
            if (start_portal_color_pick(on_selected)) return success();
            portal_missing_ = true;
        }
        if (!loupe_) {
            auto opened = open_x11_loupe();
            if (!opened) return fail(opened.error());
            loupe_ = std::move(*opened);
        }
        return loupe_->show(std::move(on_selected));
    }

private:
    bool portal_missing_ = false;
    std::unique_ptr<X11Loupe> loupe_;
};

}  // namespace

std::shared_ptr<ColorSampler> make_color_sampler() { return std::make_shared<DesktopColorSampler>(); }

}  // namespace zivq::platform
