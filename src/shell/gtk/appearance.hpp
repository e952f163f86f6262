#pragma once
// The page's light or dark style follows the desktop's. GNOME 42 and later and
// Plasma 5.26 and later keep it in the Settings portal (namespace
// org.freedesktop.appearance, key color-scheme), not in the GTK theme's name;
// WebKit takes it from GTK's settings, so the portal's value is handed on to
// them. Where the portal has no preference or does not answer, GTK's own
// settings (a dark theme variant, a theme named "...-dark") decide as before.
#include <gio/gio.h>

#include <memory>

namespace zivq::shell::gtk {

// The portal's color-scheme values: 0, 1 and 2 on the bus.
enum class ColorScheme { NoPreference, Dark, Light };

// The scheme a color-scheme value of the portal stands for; the value may come
// wrapped in variants (Read wraps it twice). Anything else: no preference.
ColorScheme color_scheme_from(GVariant* value);

class Appearance {
public:
    // Starts reading the portal and following its changes; returns at once,
    // nothing waits for the bus. Main thread, once GTK has opened its display.
    Appearance();
    ~Appearance();
    Appearance(const Appearance&) = delete;
    Appearance& operator=(const Appearance&) = delete;

private:
    static void on_bus(GObject*, GAsyncResult* result, gpointer self);
    static void on_read(GObject* bus, GAsyncResult* result, gpointer self);
    static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer changed);

    GCancellable* cancellable_;
    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
    // A change seen before the first read's answer is newer than that answer.
    // Shared with the signal subscription, whose queued callbacks may still
    // run after this object is gone.
    std::shared_ptr<bool> changed_ = std::make_shared<bool>(false);
};

}  // namespace zivq::shell::gtk
