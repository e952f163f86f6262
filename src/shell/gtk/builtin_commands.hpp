#pragma once
// The shell's own commands ("family|command") that a page may call when the
// permission table allows them.
#include <string>

#include <nlohmann/json.hpp>

#include "shell/commands.hpp"
#include "shell/gtk/shell_app.hpp"

namespace zivq::shell::gtk {

// Event names: letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(const std::string& name);

// Runs an allowed built-in command for a page in `entry`. Main thread.
Reply run_builtin_command(GtkShell& shell, WebViewEntry& entry, const std::string& command,
                          const nlohmann::json& args);

}  // namespace zivq::shell::gtk
