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

    // A failed registration only shows on the page; it never stops start-up.
    const bool shortcut_ok = app->register_shortcut(kShortcut).ok();

    Store store = load_store(state_file, *inputs.services.random);
    app->manage(std::make_shared<AppState>(std::move(store), shortcut_ok, std::move(inputs.services),
                                           std::move(inputs.endpoints)));

    if (Status tray = app->add_tray_icon(tray_icon(inputs.tray_icon)); !tray) return tray;

    start_worker([app] { upload_at_startup_thread(app); });
    return success();
}

}  // namespace zivq
