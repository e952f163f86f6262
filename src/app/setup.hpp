#pragma once
// Start-up: the setup closure the shell runs once the event loop is ready.
#include "base/endpoints.hpp"
#include "base/result.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"

namespace zivq {

inline constexpr const char* kProductName = "Color ZIVQ";

struct SetupInputs {
    platform::Services services;
    Endpoints endpoints;
    shell::Icon tray_icon;  // the default window icon
};

// Resolves the state file, registers the shortcut, loads the history into
// AppState, builds the tray and starts the start-up upload.
Status setup_app(const shell::AppHandle& app, SetupInputs inputs);

}  // namespace zivq
