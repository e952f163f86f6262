#pragma once
// Tray icons (StatusNotifierItem through libayatana-appindicator3).
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/app.hpp"

namespace zivq::shell::gtk {

class TrayIcons {
public:
    TrayIcons() = default;
    TrayIcons(const TrayIcons&) = delete;
    TrayIcons& operator=(const TrayIcons&) = delete;
    ~TrayIcons();

    // Creates an icon with its menu. `on_choice` gets the id of a chosen
    // menu item, on the main thread. Main thread only.
    Status add(const TrayIconSpec& tray, std::function<void(const std::string& item_id)> on_choice);
    // Removes the icon files; called when the loop has ended.
    void remove_files();

private:
    Result<std::string> icon_dir();

    std::string icon_dir_;  // private folder for the icons' PNG files
    std::vector<std::string> icon_files_;
    std::vector<void*> indicators_;  // AppIndicator*, kept for the whole run
};

}  // namespace zivq::shell::gtk
