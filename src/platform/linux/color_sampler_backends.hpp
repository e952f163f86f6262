#pragma once
// The two ways make_color_sampler() picks a colour.
#include <chrono>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "platform/color_sampler.hpp"
#include "platform/linux/xlib.hpp"

namespace zivq::platform {

// One PickColor request to the desktop portal, made without blocking the
// main loop. Everything runs on the main context.
struct PortalPickRequest;
class PortalColorPick {
public:
    // Gets the outcome once, on the main thread, with the pick's own
    // `on_selected` to hand it to: the colour, nothing when the user
    // cancelled, or an error when the portal cannot pick: no session bus, an
    // error reply, no reply within the bound, or a Response that ends the
    // request for another reason.
    using Answered = std::function<void(ColorSampler::OnSelected on_selected, ColorSampler::Outcome outcome)>;

    // Asks the portal. A reply later than `reply_bound_ms` is an error, and
    // the request it names is closed as soon as it arrives.
    PortalColorPick(ColorSampler::OnSelected on_selected, Answered answered, int reply_bound_ms);

    // Whether the outcome is still to come.
    bool waiting() const;
    // How long ago the portal was asked.
    std::chrono::milliseconds age() const;
    // Gives the request up: no outcome is handed on, and the portal's
    // request is closed (Request.Close), now when the portal has named it,
    // else as soon as its reply does. Returns `on_selected` unless the
    // outcome was handed on already.
    ColorSampler::OnSelected withdraw();

private:
    std::shared_ptr<PortalPickRequest> request_;
};

// Sends what is queued on the session bus, waiting at most `bound_ms`: a
// Close sent just before the program ends must leave the process.
void flush_session_bus(int bound_ms);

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
