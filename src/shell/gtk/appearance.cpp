#include "shell/gtk/appearance.hpp"

#include <gtk/gtk.h>

#include <cstring>

namespace zivq::shell::gtk {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

// Hands the scheme to GTK's settings, which WebKit reads for the page's
// prefers-color-scheme and follows when they change.
void apply(ColorScheme scheme) {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    switch (scheme) {
    case ColorScheme::Dark:
        g_object_set(settings, kPreferDark, TRUE, nullptr);
        break;
    case ColorScheme::Light:
        g_object_set(settings, kPreferDark, FALSE, nullptr);
        break;
    case ColorScheme::NoPreference:
        // Back to the value of the desktop's GTK settings.
        gtk_settings_reset_property(settings, kPreferDark);
        break;
    }
}

}  // namespace

ColorScheme color_scheme_from(GVariant* value) {
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    guint32 number = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(inner) : 0;
    g_variant_unref(inner);
    switch (number) {
    case 1:
        return ColorScheme::Dark;
    case 2:
        return ColorScheme::Light;
    default:
        return ColorScheme::NoPreference;
    }
}

Appearance::Appearance() : cancellable_(g_cancellable_new()) {
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_, on_bus, this);
}

Appearance::~Appearance() {
    // Callbacks still queued see the cancellation and leave `this` alone.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (bus_ == nullptr) return;
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
}

void Appearance::on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) {
        // Cancelled (`data` is gone then), or no session bus: GTK's settings
        // alone decide.
        g_error_free(error);
        return;
    }
    auto* self = static_cast<Appearance*>(data);
    self->bus_ = bus;
    // Subscribed before the read, so no change falls between the two.
    self->subscription_ = g_dbus_connection_signal_subscribe(
        bus, kPortal, kSettings, "SettingChanged", kPortalPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
        on_setting_changed, new std::shared_ptr<bool>(self->changed_),
        [](gpointer changed) { delete static_cast<std::shared_ptr<bool>*>(changed); });
    // Read, not ReadOne: every portal version has it.
    g_dbus_connection_call(bus, kPortal, kPortalPath, kSettings, "Read", g_variant_new("(ss)", kNamespace, kKey),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable_, on_read, self);
}

void Appearance::on_read(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply == nullptr) {
        // Cancelled, no portal, or a portal that does not know the key.
        g_error_free(error);
        return;
    }
    auto* self = static_cast<Appearance*>(data);
    GVariant* value = g_variant_get_child_value(reply, 0);
    if (!*self->changed_) apply(color_scheme_from(value));
    g_variant_unref(value);
    g_variant_unref(reply);
}

void Appearance::on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                    GVariant* parameters, gpointer changed) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    if (std::strcmp(name_space, kNamespace) == 0 && std::strcmp(key, kKey) == 0) {
        **static_cast<std::shared_ptr<bool>*>(changed) = true;
        apply(color_scheme_from(value));
    }
    g_variant_unref(value);
}

}  // namespace zivq::shell::gtk
