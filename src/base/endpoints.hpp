#pragma once
// Addresses of the services the program talks to; fixed when it is built.
#include <string>

namespace zivq {

struct Endpoints {
    std::string sign_in_base;  // https URL without path, e.g. https://auth.example.com
    std::string client_id;     // OAuth client identifier
    std::string api_base;      // cloud API, https URL without path
    std::string dashboard;     // the product's web dashboard
};

// The values compiled into this build (CMake cache variables).
Endpoints compiled_endpoints();

}  // namespace zivq
