#pragma once
// The program's top: wires the application's closures into the GTK shell
// and the Linux platform services and runs the event loop.

namespace zivq {

// Configures the shell, builds the app and runs its event loop on this
// thread; returns the loop's exit code.
int run();

}  // namespace zivq
