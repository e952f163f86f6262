#include <gio/gio.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/linux/color_sampler_backends.hpp"
#include "platform/linux/desktop_portal.hpp"

namespace zivq::platform {
namespace {

// One PickColor request waiting for its Response.
struct PendingPick {
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    ColorSampler::OnSelected on_selected;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
    auto* pending = static_cast<PendingPick*>(data);
    g_dbus_connection_signal_unsubscribe(pending->bus, pending->subscription);
    // A Response of another shape counts as nothing picked.
    std::optional<SampledColor> picked;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
        guint32 response = 2;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &response, &results);
        VariantPtr owned_results(results);
        SampledColor color;
        if (response == kPortalResponseSuccess &&
            g_variant_lookup(results, "color", "(ddd)", &color.red, &color.green, &color.blue)) {
            picked = color;
        }
    }
    ColorSampler::OnSelected on_selected = std::move(pending->on_selected);
    g_object_unref(pending->bus);
    delete pending;
    on_selected(picked);
}

}  // namespace

bool start_portal_color_pick(ColorSampler::OnSelected& on_selected) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    auto* pending = new PendingPick{bus, 0, std::move(on_selected)};
    std::string token = next_portal_token();
    std::string path = portal_request_path(bus, token);
    pending->subscription = subscribe_portal_response(bus, path, on_response, pending);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortalBusName, kPortalObjectPath, "org.freedesktop.portal.Screenshot", "PickColor",
        g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        g_dbus_connection_signal_unsubscribe(bus, pending->subscription);
        on_selected = std::move(pending->on_selected);
        g_object_unref(bus);
        delete pending;
        return false;
    }
    // Older portals make the Request at a path of their own choosing.
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    if (path != handle) {
        // Subscribe anew before letting go of the old subscription: GDBus keeps
        // track of the portal's bus name only while something is subscribed to it.
        guint predicted = pending->subscription;
        pending->subscription = subscribe_portal_response(bus, handle, on_response, pending);
        g_dbus_connection_signal_unsubscribe(bus, predicted);
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace zivq::platform
