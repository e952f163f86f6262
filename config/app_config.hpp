#pragma once
// The application configuration compiled into the executable.
#include "shell/context.hpp"

namespace zivq::config {

// The whole context the shell builds the app from; `assets` is stored as given.
shell::AppContext build_app_config(shell::AssetTable assets);

// The shell's permission manifests and the table resolved from them: the
// default sets of the core families, granted to local pages of window "main".
shell::PermissionTable permission_table();

// The 32 x 32 RGBA default window icon (constant data, not copied).
shell::Icon default_icon();

}  // namespace zivq::config
