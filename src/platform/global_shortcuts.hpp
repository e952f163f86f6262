#pragma once
// Platform interface: system-wide key combinations.
#include <functional>
#include <string>

#include "base/result.hpp"

namespace zivq::platform {

enum class ShortcutState { Pressed, Released };

// System-wide key combinations. Used on the main thread only; handlers are
// called on the main thread.
class GlobalShortcuts {
public:
    using Handler = std::function<void(const std::string& accelerator, ShortcutState)>;
    // The outcome of one registration: success once the system confirmed the
    // shortcut. Called exactly once, on the main thread, while the service lives.
    using Outcome = std::function<void(Status)>;
    virtual ~GlobalShortcuts() = default;
    // Registers an accelerator such as "Alt+Shift+C" without waiting for the
    // system: a desktop service may answer late, or never, and the main loop
    // keeps running meanwhile. `on_outcome` tells whether it worked; it may
    // be called before this returns. It reports a failure when the text
    // cannot be parsed, no backend is available, the system refuses it or
    // does not answer in time.
    virtual void register_shortcut(const std::string& accelerator, Handler handler, Outcome on_outcome) = 0;
};

}  // namespace zivq::platform
