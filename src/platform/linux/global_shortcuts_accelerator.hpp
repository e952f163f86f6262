#pragma once
// Accelerator texts such as "Alt+Shift+C", parsed into modifiers and an X
// keysym. Used by both global-shortcut backends.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zivq::platform {

struct Accelerator {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    unsigned long keysym = 0;  // an X keysym (KeySym), lower-case for letters
};

// Modifiers first, the key last, joined by "+"; names are case-insensitive.
// CommandOrControl and its short forms mean Ctrl; Super, Meta, Cmd and
// Command mean the Super ("logo") key.
Result<Accelerator> parse_accelerator(std::string_view text);

// The trigger in the desktop portal's shortcut syntax, e.g. "ALT+SHIFT+c".
std::string portal_trigger(const Accelerator& accelerator);

}  // namespace zivq::platform
