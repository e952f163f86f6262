#pragma once
// Sign-in through the browser: PKCE, loopback listener, code exchange.
#include <string>

#include "shell/app.hpp"

namespace zivq {

// Body of the sign-in thread started by the sign_in command.
void sign_in_thread(shell::AppHandle app);
void sign_in_flow(const shell::AppHandle& app);

}  // namespace zivq
