#pragma once
// Registers a global shortcut and runs the main loop until its outcome arrives.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/global_shortcuts.hpp"
#include "unit/desktop_platform/x11_test_input.hpp"

namespace zivq::testing {

// The registration's outcome, or an error when none arrives within the
// main-loop helper's five seconds.
inline Status register_and_wait(platform::GlobalShortcuts& shortcuts, const std::string& accelerator,
                                platform::GlobalShortcuts::Handler handler = {}) {
    // Shared: an outcome that comes after the give-up must still land somewhere.
    auto outcome = std::make_shared<std::optional<Status>>();
    shortcuts.register_shortcut(accelerator, std::move(handler), [outcome](Status status) { *outcome = status; });
    if (!run_main_loop_until([&] { return outcome->has_value(); })) return fail("no outcome arrived");
    return **outcome;
}

}  // namespace zivq::testing
