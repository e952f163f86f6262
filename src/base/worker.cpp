/*
 * Runs bodies on detached threads and keeps a count of those still running, guarded by
 * running_mutex, which wait_for_workers waits to reach zero.
 */
#include "base/worker.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace zivq {
namespace {

std::mutex running_mutex;
std::condition_variable running_changed;
int running_count = 0;

void finished() {
    std::lock_guard lock(running_mutex);
    --running_count;
    running_changed.notify_all();
}

}  // namespace

void start_worker(std::function<void()> body) {
    {
        std::lock_guard lock(running_mutex);
        // Counted before the thread exists, so a wait begun right after start_worker cannot miss
        // it.
        ++running_count;
    }
    try {
        std::thread([body = std::move(body)] {
            body();
            finished();
        }).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "could not start a worker thread: %s\n", error.what());
        std::abort();
    }
}

void wait_for_workers() {
    std::unique_lock lock(running_mutex);
    running_changed.wait(lock, [] { return running_count == 0; });
}

}  // namespace zivq
