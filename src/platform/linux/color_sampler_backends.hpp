#pragma once
// The two ways make_color_sampler() picks a colour.
#include <memory>

#include "base/result.hpp"
#include "platform/color_sampler.hpp"
#include "platform/linux/xlib.hpp"

namespace zivq::platform {

// Asks the desktop portal (Screenshot.PickColor) for a colour. When the
// portal takes the request, `on_selected` is moved into it and called later
// on the main thread; false, with `on_selected` left in place, when no portal
// answers the call.
bool start_portal_color_pick(ColorSampler::OnSelected& on_selected);

// How a TrueColor visual packs red, green and blue into a pixel value.
struct PixelMasks {
    unsigned long red = 0;
    unsigned long green = 0;
    unsigned long blue = 0;
};

// The colour of a screen pixel, each channel made 8-bit and then 0 to 1.
SampledColor color_of_pixel(unsigned long pixel, const PixelMasks& masks);

// Our own loupe on an X display: a crosshair pointer grab with a magnifier
// that follows the pointer.
class X11Loupe {
public:
    virtual ~X11Loupe() = default;
    virtual Status show(ColorSampler::OnSelected on_selected) = 0;
};

// Opens a connection of its own to the X display.
Result<std::unique_ptr<X11Loupe>> open_x11_loupe();

}  // namespace zivq::platform
