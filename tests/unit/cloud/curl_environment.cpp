// libcurl's global set-up, once before any test starts a thread (as main does).
#include <gtest/gtest.h>

#include "cloud/http.hpp"

namespace {

class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { zivq::cloud::http_global_init(); }
};

[[maybe_unused]] const auto* const curl_environment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace
