#include "app/setup.hpp"

#include <memory>

#include "account/sync.hpp"
#include "base/worker.hpp"
#include "model/app_state.hpp"
#include "model/view.hpp"
#include "app/events.hpp"

namespace zivq {
namespace {

shell::TrayIconSpec tray_icon(const shell::Icon& icon) {
    using Kind = shell::MenuEntry::Kind;
    shell::TrayIconSpec tray;
    tray.id = "main";
    tray.tooltip = kProductName;
    tray.menu = {
        {Kind::Item, "pick", "Pick a colour", kShortcut},
        {Kind::Item, "open", "Show history", ""},
        {Kind::Separator, "", "", ""},
        {Kind::Item, "quit", "Quit Color ZIVQ", ""},
    };
    tray.icon = icon;
    tray.menu_on_left_click = true;
    tray.on_menu = on_tray_menu;
    return tray;
}

}  // namespace

Status setup_app(const shell::AppHandle& app, SetupInputs inputs) {
    Result<std::filesystem::path> data_dir = app->app_data_dir();
    if (!data_dir) return fail(data_dir.error());
    const std::filesystem::path state_file = *data_dir / "state.json";

    // The desktop may confirm the shortcut after setup has returned, or never:
    // until it has, AppState says "not registered". An outcome known before
    // AppState exists (an X11 grab answers at once) goes into the record; a
    // later one is set there and sent to the page. A failed registration only
    // shows on the page; it never stops start-up. Both run on the main thread.
    struct Registration {
        bool state_built = false;
        bool registered = false;
    };
    auto registration = std::make_shared<Registration>();
    app->register_shortcut(kShortcut, [registration](const shell::AppHandle& handle, const Status& registered) {
        registration->registered = registered.ok();
        if (!registration->state_built) return;
        handle->state<AppState>().shortcut_ok.store(registration->registered);
        emit_state(handle);
    });

    Store store = load_store(state_file, *inputs.services.random);
    app->manage(std::make_shared<AppState>(std::move(store), registration->registered, std::move(inputs.services),
                                           std::move(inputs.endpoints)));
    registration->state_built = true;

    if (Status tray = app->add_tray_icon(tray_icon(inputs.tray_icon)); !tray) return tray;

    start_worker([app] { upload_at_startup_thread(app); });
    return success();
}

}  // namespace zivq
