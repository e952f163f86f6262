#pragma once
#include "shell/context.hpp"

namespace zivq::shell::gtk {

// The page-side bridge script (bridge.js), compiled in; one entry "/bridge.js".
AssetTable bridge_script_table();

}  // namespace zivq::shell::gtk
