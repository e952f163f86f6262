#pragma once
#include "shell/context.hpp"

namespace zivq::testing {

// The shell test page (tests/shell/page), embedded at build time.
shell::AssetTable shell_test_page();

}  // namespace zivq::testing
