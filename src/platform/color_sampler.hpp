#pragma once
// Platform interface: the desktop's colour sampler.
#include <functional>
#include <optional>

#include "base/result.hpp"

namespace zivq::platform {

// A colour chosen on screen, as sRGB components (nominally 0 to 1).
struct SampledColor {
    double red = 0;
    double green = 0;
    double blue = 0;
};

// Shows the desktop's colour sampler. Called on the main thread.
class ColorSampler {
public:
    using OnSelected = std::function<void(std::optional<SampledColor>)>;
    virtual ~ColorSampler() = default;
    // Opens the sampler. On success `on_selected` is called exactly once, on
    // the main thread, with the picked colour or nothing when the user
    // cancelled. On error it is never called.
    virtual Status show(OnSelected on_selected) = 0;
};

}  // namespace zivq::platform
