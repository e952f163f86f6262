#include "shell/gtk/tray.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#undef Status  // Xlib's macro, which would turn zivq::Status into int
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/system_error.hpp"
#include "platform/linux/global_shortcuts_accelerator.hpp"

namespace zivq::shell::gtk {
namespace {

// Space between an item's text and its accelerator, in pixels.
constexpr int kAcceleratorGap = 24;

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

// A menu item that shows its accelerator at its right edge as written
// ("Alt+Shift+C", the Linux way: GTK's own accelerator label would write
// "Shift+Alt+C"). The accelerator is also attached to the item, so that the
// menu exported to a StatusNotifier host carries it; the global shortcut
// itself is served elsewhere: the menu's accelerator group belongs to no
// window. A text that cannot be parsed leaves the item without one.
GtkWidget* new_item(const MenuEntry& entry, GtkAccelGroup* group) {
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kAcceleratorGap);
    GtkWidget* text = gtk_label_new(entry.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_widget_set_hexpand(text, TRUE);
    gtk_container_add(GTK_CONTAINER(row), text);
    gtk_container_add(GTK_CONTAINER(item), row);
    if (entry.accelerator.empty()) return item;
    Result<platform::Accelerator> accelerator = platform::parse_accelerator(entry.accelerator);
    if (!accelerator) return item;
    int modifiers = (accelerator->ctrl ? GDK_CONTROL_MASK : 0) | (accelerator->alt ? GDK_MOD1_MASK : 0) |
                    (accelerator->shift ? GDK_SHIFT_MASK : 0) | (accelerator->super ? GDK_SUPER_MASK : 0);
    // GDK key values are X keysyms.
    gtk_widget_add_accelerator(item, "activate", group, static_cast<guint>(accelerator->keysym),
                               static_cast<GdkModifierType>(modifiers), GTK_ACCEL_VISIBLE);
    GtkWidget* keys = gtk_label_new(entry.accelerator.c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(keys), GTK_STYLE_CLASS_DIM_LABEL);
    gtk_container_add(GTK_CONTAINER(row), keys);
    return item;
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
            item = new_item(entry, accelerators);
            g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                                  new ItemData{entry.id, on_choice}, free_item_data,
                                  static_cast<GConnectFlags>(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    return menu;
}

// The key under which an indicator keeps its image for the XEmbed fallback.
constexpr const char* kImageKey = "zivq-tray-image";

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Image = std::unique_ptr<GdkPixbuf, ObjectUnref>;

// The icon's pixels as a pixbuf; the pixels stay the icon's.
Result<Image> icon_image(const Icon& icon) {
    if (icon.rgba == nullptr || icon.width == 0 || icon.height == 0)
        return fail("the tray icon has no image");
    return Image(gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                          static_cast<int>(icon.height), static_cast<int>(icon.width * 4),
                                          nullptr, nullptr));
}

Status write_png(GdkPixbuf* image, const std::string& path) {
    GError* error = nullptr;
    if (!gdk_pixbuf_save(image, path.c_str(), "png", &error, nullptr)) {
        std::string text = "could not write the tray icon: " + std::string(error->message);
        g_error_free(error);
        return fail(text);
    }
    return success();
}

// Pops the indicator's menu up at the pointer: a left or a right click on
// the XEmbed tray icon opens it, as on a StatusNotifier host.
void popup_indicator_menu(AppIndicator* indicator) {
    GtkMenu* menu = app_indicator_get_menu(indicator);
    if (menu == nullptr) return;
    GdkEvent* click = gtk_get_current_event();
    gtk_menu_popup_at_pointer(menu, click);
    if (click != nullptr) gdk_event_free(click);
}

void on_status_icon_activate(GtkStatusIcon*, gpointer indicator) {
    popup_indicator_menu(APP_INDICATOR(indicator));
}

void on_status_icon_popup_menu(GtkStatusIcon*, guint, guint, gpointer indicator) {
    popup_indicator_menu(APP_INDICATOR(indicator));
}

// Where no StatusNotifier host runs, the indicator falls back to an icon in
// an XEmbed tray (a GtkStatusIcon, which GTK 3 keeps only as deprecated).
// The library's own fallback gives that icon a name once it is shown, and
// GTK renames a shown icon by unmapping, unrealizing and showing it again,
// which inside the tray ends in a Gdk-CRITICAL on every start. This one
// leaves the icon's window its default name (the program's) and makes it
// the way GTK expects: shown from the start, then given image, title and
// tooltip. Its image comes from memory: loading the indicator's file would
// sniff and decode a PNG at every start. An XEmbed tray exists only on X11:
// elsewhere (Wayland) there is nothing to fall back to.
GtkStatusIcon* make_status_icon(AppIndicator* indicator) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return nullptr;
    const char* title = app_indicator_get_title(indicator);
    auto* image = static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(indicator), kImageKey));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(image);
    gtk_status_icon_set_title(icon, title != nullptr ? title : "");
    gtk_status_icon_set_tooltip_text(icon, title);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(icon, "activate", G_CALLBACK(on_status_icon_activate), indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_status_icon_popup_menu), indicator);
    return icon;
}

// A StatusNotifier host has appeared: the tray icon goes.
void remove_status_icon(AppIndicator*, GtkStatusIcon* icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(icon);
}

// An AppIndicator with the fallback above.
GType indicator_type() {
    static const GType type = g_type_register_static_simple(
        APP_INDICATOR_TYPE, "ZivqIndicator", sizeof(AppIndicatorClass),
        [](gpointer type_class, gpointer) {
            auto* indicator_class = static_cast<AppIndicatorClass*>(type_class);
            indicator_class->fallback = make_status_icon;
            indicator_class->unfallback = remove_status_icon;
        },
        sizeof(AppIndicator), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

// The folder for the icon files: the user's runtime folder where the session
// has one (private, and emptied at logout), else the temporary folder.
std::string icon_parent_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return runtime;
    return g_get_tmp_dir();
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
    std::string pattern = icon_parent_dir() + "/zivq-tray-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return fail("could not create a folder for the tray icon: " + system_error_text(errno));
    char* canonical = realpath(pattern.c_str(), nullptr);
    icon_dir_ = canonical != nullptr ? canonical : pattern;
    free(canonical);
    return icon_dir_;
}

Status TrayIcons::add(const TrayIconSpec& tray, std::function<void(const std::string&)> on_choice) {
    if (tray.id.empty()) return fail("a tray icon needs an id");
    Result<std::string> dir = icon_dir();
    if (!dir) return fail(dir.error());
    // One file per icon; the icon's name is the file's name without ".png".
    std::string icon_name = "tray-" + std::to_string(indicators_.size());
    std::string file = dir.value() + "/" + icon_name + ".png";
    Result<Image> image = icon_image(tray.icon);
    if (!image) return fail(image.error());
    if (Status written = write_png(image->get(), file); !written) return written;
    icon_files_.push_back(file);

    Result<GtkWidget*> menu =
        build_menu(tray.menu, std::make_shared<std::function<void(const std::string&)>>(std::move(on_choice)));
    if (!menu) return fail(menu.error());

    // "ApplicationStatus": the StatusNotifierItem category of an application's icon.
    auto* indicator = APP_INDICATOR(g_object_new(indicator_type(), "id", tray.id.c_str(), "category",
                                                 "ApplicationStatus", "icon-name", icon_name.c_str(),
                                                 "icon-theme-path", dir->c_str(), nullptr));
    g_object_set_data_full(G_OBJECT(indicator), kImageKey, image->release(), g_object_unref);
    app_indicator_set_title(indicator, tray.tooltip.c_str());
    app_indicator_set_icon_full(indicator, icon_name.c_str(), tray.tooltip.c_str());
    // The indicator opens its menu on a click; the menu is all it offers.
    app_indicator_set_menu(indicator, GTK_MENU(menu.value()));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicators_.push_back(indicator);
    return success();
}

}  // namespace zivq::shell::gtk
