#include <cstdlib>

#include "cloud/http.hpp"
#include "app/run.hpp"

int main() {
    // libcurl's global state must be set up before any thread starts.
    zivq::cloud::http_global_init();
    std::exit(zivq::run());
}
