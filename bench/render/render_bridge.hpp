#pragma once
// The program's page-side bridge script (src/shell/gtk/bridge.js), embedded
// into the render benchmark at build time; one entry "/bridge.js".
#include "shell/context.hpp"

namespace zivq::bench {

shell::AssetTable render_bridge();

}  // namespace zivq::bench
