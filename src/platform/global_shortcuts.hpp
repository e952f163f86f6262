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
    virtual ~GlobalShortcuts() = default;
    // Registers an accelerator such as "Alt+Shift+C". Fails when the text
    // cannot be parsed, no backend is available or the system refuses it.
    virtual Status register_shortcut(const std::string& accelerator, Handler handler) = 0;
};

}  // namespace zivq::platform
