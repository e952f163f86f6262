#pragma once
// The page's three account commands; each answers null.
#include "shell/app.hpp"

namespace zivq {

void sign_in_command(const shell::AppHandle& app);
void cancel_sign_in_command(const shell::AppHandle& app);
void sign_out_command(const shell::AppHandle& app);

}  // namespace zivq
