/*
 * Declares the handlers the shell calls for tray choices, the global shortcut, window events and
 * app events, plus the helper that brings the main window forward.
 */
#pragma once
// Tray menu, global shortcut, window and app events.
#include <string>

#include "platform/global_shortcuts.hpp"
#include "shell/app.hpp"

namespace zivq {

void on_tray_menu(const shell::AppHandle& app, const std::string& item_id);
void on_shortcut(const shell::AppHandle& app, const std::string& accelerator,
                 platform::ShortcutState state);
void on_window_close(shell::Window& window, shell::WindowEvent& event);
void on_app_event(const shell::AppHandle& app, shell::AppEvent event);
void show_main_window(const shell::AppHandle& app);

}  // namespace zivq
