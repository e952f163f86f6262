#pragma once
// The page's three files, embedded at build time (generated source).
#include "shell/context.hpp"

namespace zivq::config {

// "/index.html", "/assets/index-DBiEI7Zm.js" and "/assets/index-CjrN7rOo.css",
// with the SHA-256 of the script.
shell::AssetTable embedded_assets();

}  // namespace zivq::config
