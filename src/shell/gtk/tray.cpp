#include "shell/gtk/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/system_error.hpp"
#include "platform/linux/global_shortcuts_accelerator.hpp"

namespace zivq::shell::gtk {
namespace {

using ChoiceHandler = std::shared_ptr<std::function<void(const std::string&)>>;

struct ItemData {
    std::string id;
    ChoiceHandler on_choice;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<ItemData*>(data);
    (*item->on_choice)(item->id);
}

void free_item_data(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

// Attaches the accelerator to the item, so that it shows beside the text and
// the menu exported to the tray host carries it too; a text that cannot be
// parsed leaves the item without one. The global shortcut itself is served
// elsewhere: the menu's accelerator group belongs to no window.
void add_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::string& text) {
    if (text.empty()) return;
    Result<platform::Accelerator> accelerator = platform::parse_accelerator(text);
    if (!accelerator) return;
    int modifiers = (accelerator->ctrl ? GDK_CONTROL_MASK : 0) | (accelerator->alt ? GDK_MOD1_MASK : 0) |
                    (accelerator->shift ? GDK_SHIFT_MASK : 0) | (accelerator->super ? GDK_SUPER_MASK : 0);
    // GDK key values are X keysyms.
    gtk_widget_add_accelerator(item, "activate", group, static_cast<guint>(accelerator->keysym),
                               static_cast<GdkModifierType>(modifiers), GTK_ACCEL_VISIBLE);
}

Result<GtkWidget*> build_menu(const std::vector<MenuEntry>& entries, const ChoiceHandler& on_choice) {
    for (const MenuEntry& entry : entries)
        if (entry.kind == MenuEntry::Kind::Item && entry.id.empty())
            return fail("a tray menu item needs an id (\"" + entry.text + "\")");
    GtkWidget* menu = gtk_menu_new();
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
    g_object_unref(accelerators);  // the menu keeps its own reference
    for (const MenuEntry& entry : entries) {
        GtkWidget* item;
        if (entry.kind == MenuEntry::Kind::Separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(entry.text.c_str());
            add_accelerator(item, accelerators, entry.accelerator);
            g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                                  new ItemData{entry.id, on_choice}, free_item_data,
                                  static_cast<GConnectFlags>(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    return menu;
}

Status write_png(const Icon& icon, const std::string& path) {
    if (icon.rgba == nullptr || icon.width == 0 || icon.height == 0)
        return fail("the tray icon has no image");
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width),
                                                 static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = "could not write the tray icon: " + std::string(error->message);
        g_error_free(error);
        return fail(text);
    }
    return success();
}

}  // namespace

TrayIcons::~TrayIcons() { remove_files(); }

void TrayIcons::remove_files() {
    for (const std::string& file : icon_files_) unlink(file.c_str());
    icon_files_.clear();
    if (!icon_dir_.empty()) rmdir(icon_dir_.c_str());
    icon_dir_.clear();
}

Result<std::string> TrayIcons::icon_dir() {
    if (!icon_dir_.empty()) return icon_dir_;
    // mkdtemp creates the folder with mode 0700: only this user reads the icons.
    std::string pattern = std::string(g_get_tmp_dir()) + "/zivq-tray-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return fail("could not create a folder for the tray icon: " + system_error_text(errno));
    char* canonical = realpath(pattern.c_str(), nullptr);
    icon_dir_ = canonical != nullptr ? canonical : pattern;
    free(canonical);
    // Where no tray host runs, the indicator falls back to a status icon,
    // which searches the default icon theme's path list for the indicator's
    // folder and reads past the end of that list when the folder is not in
    // it. Adding the folder keeps that lookup inside the list and lets the
    // status icon find our icon by name.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_dir_.c_str());
    return icon_dir_;
}

Status TrayIcons::add(const TrayIconSpec& tray, std::function<void(const std::string&)> on_choice) {
    if (tray.id.empty()) return fail("a tray icon needs an id");
    Result<std::string> dir = icon_dir();
    if (!dir) return fail(dir.error());
    // One file per icon; the icon's name is the file's name without ".png".
    std::string icon_name = "tray-" + std::to_string(indicators_.size());
    std::string file = dir.value() + "/" + icon_name + ".png";
    if (Status written = write_png(tray.icon, file); !written) return written;
    icon_files_.push_back(file);

    Result<GtkWidget*> menu =
        build_menu(tray.menu, std::make_shared<std::function<void(const std::string&)>>(std::move(on_choice)));
    if (!menu) return fail(menu.error());

    AppIndicator* indicator = app_indicator_new_with_path(
        tray.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir->c_str());
    app_indicator_set_title(indicator, tray.tooltip.c_str());
    app_indicator_set_icon_full(indicator, icon_name.c_str(), tray.tooltip.c_str());
    // The indicator opens its menu on a click; the menu is all it offers.
    app_indicator_set_menu(indicator, GTK_MENU(menu.value()));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicators_.push_back(indicator);
    return success();
}

}  // namespace zivq::shell::gtk
