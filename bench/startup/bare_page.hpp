#pragma once
// The bare window's page, embedded at build time: the program's document and
// style sheet, and bare_page.js served under the script path the document names.
#include "shell/context.hpp"

namespace zivq::bench {

shell::AssetTable bare_page();

}  // namespace zivq::bench
