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
    // The user asked for a pick while the one shown is still open. A picker
    // that may be on screen is left as it is; a request the desktop accepted
    // and then left unanswered is given up and the pick asked for anew, with
    // the same `on_selected`. Main thread.
    virtual void ask_again() = 0;
    // Withdraws a pick still open, as the program ends: the desktop is told
    // to put its picker away, and `on_selected` is not called. Main thread.
    virtual void close() = 0;
};

}  // namespace zivq::platform
