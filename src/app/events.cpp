/*
 * Routes desktop input to the main window and the colour pick. Tray choices, the global shortcut
 * and the app's reopen event each start the sampler, bring the main window forward or quit. A
 * close request on a window hides it instead of closing it.
 */
#include "app/events.hpp"

#include "app/pick.hpp"

namespace zivq {

void on_tray_menu(const shell::AppHandle& app, const std::string& item_id) {
    // The ids match the tray menu built at setup; an unknown id does nothing.
    if (item_id == "pick") {
        start_sampler(app);
    } else if (item_id == "open") {
        show_main_window(app);
    } else if (item_id == "quit") {
        app->exit(0);
    }
}

void on_shortcut(const shell::AppHandle& app, const std::string& /*accelerator*/,
                 platform::ShortcutState state) {
    // Releases are ignored, so one press asks for one pick.
    if (state == platform::ShortcutState::Pressed) start_sampler(app);
}

void on_window_close(shell::Window& window, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    // Closing only hides: the page stays loaded and subscribed.
    (void)window.hide();
    event.prevent_close();
}

void on_app_event(const shell::AppHandle& app, shell::AppEvent event) {
    if (event == shell::AppEvent::Reopen) show_main_window(app);
}

void show_main_window(const shell::AppHandle& app) {
    std::shared_ptr<shell::Window> window = app->window("main");
    // With no window labelled "main" there is nothing to show.
    if (!window) return;
    // Each request is tried even when an earlier one failed.
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

}  // namespace zivq
