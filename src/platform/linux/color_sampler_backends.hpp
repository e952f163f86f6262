#pragma once
// The two ways make_color_sampler() picks a colour.
#include <memory>

#include "base/result.hpp"
#include "platform/color_sampler.hpp"
#include "platform/linux/xlib.hpp"

namespace zivq::platform {

// Asks the desktop portal (Screenshot.PickColor) for a colour without
// blocking the main loop. `done` is called once, on the main thread, with the
// colour, nothing when the user cancelled, or an error when the portal cannot
// pick: no session bus, an error reply, no reply within `reply_bound_ms`
// (-1: D-Bus's default), or a Response that ends the request for another reason.
void start_portal_color_pick(ColorSampler::OnSelected done, int reply_bound_ms);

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
    // Opens the loupe; `on_selected` is called once, at once with an error
    // when the loupe cannot open, else when the user picks or cancels.
    virtual void show(ColorSampler::OnSelected on_selected) = 0;
};

// Opens a connection of its own to the X display.
Result<std::unique_ptr<X11Loupe>> open_x11_loupe();

}  // namespace zivq::platform
