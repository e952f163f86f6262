#include <malloc.h>

#include <cstdlib>

#include "app/run.hpp"

int main() {
    // One malloc arena for all threads: each further arena keeps its own
    // touched pages (about 0.2 MiB here, WebKit's and GLib's threads
    // included). None of the program's threads allocates steadily: a pick
    // made while an upload runs is as fast with one arena as with the
    // default ones (bench/pick-latency.sh --with-upload).
    // Set before any thread starts.
    mallopt(M_ARENA_MAX, 1);
    std::exit(zivq::run());
}
