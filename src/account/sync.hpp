#pragma once
// Upload of waiting picks, one run at a time under the sync lock.
#include "shell/app.hpp"

namespace zivq {

void sync_picks(const shell::AppHandle& app);
void sync_after_pick(shell::AppHandle app);
void sync_at_startup(shell::AppHandle app);
// Bodies of the detached upload threads.
void upload_after_pick_thread(shell::AppHandle app);
void upload_at_startup_thread(shell::AppHandle app);

}  // namespace zivq
