#pragma once

namespace zivq {

// Configures the shell, builds the app and runs its event loop on this
// thread; returns the loop's exit code.
int run();

}  // namespace zivq
