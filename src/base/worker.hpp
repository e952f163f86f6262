#pragma once
// Detached worker threads. The program never joins them; tests can wait until
// every worker started so far has finished.
#include <functional>

namespace zivq {

// Starts `body` on a new detached thread. Ends the program when no thread can
// be created (nothing could recover from that).
void start_worker(std::function<void()> body);

// Blocks until no worker started by start_worker is running.
void wait_for_workers();

}  // namespace zivq
