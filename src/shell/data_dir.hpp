#pragma once
// The application data directory, resolved from the environment.
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace zivq::shell {

// The application data directory: $XDG_DATA_HOME when set and absolute, else
// $HOME/.local/share (the account record's home when HOME is unset or empty),
// then the identifier. Nothing is created.
Result<std::filesystem::path> resolve_app_data_dir(const std::string& identifier);

}  // namespace zivq::shell
