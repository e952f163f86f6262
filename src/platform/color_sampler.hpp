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
    // How one pick ended: the picked colour, nothing when the user
    // cancelled, or an error with the reason the sampler could not start.
    using Outcome = Result<std::optional<SampledColor>>;
    using OnSelected = std::function<void(Outcome)>;
    virtual ~ColorSampler() = default;
    // Opens the sampler. `on_selected` is called exactly once, on the main
    // thread, with the outcome: during this call when the sampler cannot
    // open at once, else later.
    virtual void show(OnSelected on_selected) = 0;
};

}  // namespace zivq::platform
