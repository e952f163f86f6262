#include <gio/gio.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/linux/color_sampler_backends.hpp"
#include "platform/linux/desktop_portal.hpp"

namespace zivq::platform {
namespace {

// The Response of a request the user cancelled.
constexpr guint32 kPortalResponseCancelled = 1;

// One PickColor request, from asking for the bus until both the call's reply
// and the outcome are in. Everything runs on the main context.
struct PortalPick {
    ColorSampler::OnSelected done;  // empty once the outcome is handed on
    GDBusConnection* bus = nullptr;
    std::string path;               // where the Response is awaited
    int reply_bound_ms = -1;
    guint subscription = 0;
    bool replied = false;           // the call's reply, or its failure, is in
};

void stop_listening(PortalPick* pick) {
    if (pick->subscription != 0) g_dbus_connection_signal_unsubscribe(pick->bus, pick->subscription);
    pick->subscription = 0;
}

// Hands on the outcome once, then lets go of the request when nothing more
// is to come for it.
void finish(PortalPick* pick, std::optional<ColorSampler::Outcome> outcome) {
    if (outcome && pick->done) {
        ColorSampler::OnSelected done = std::move(pick->done);
        pick->done = nullptr;
        stop_listening(pick);
        done(std::move(*outcome));
    }
    if (pick->done || !pick->replied) return;
    stop_listening(pick);
    if (pick->bus != nullptr) g_object_unref(pick->bus);
    delete pick;
}

ColorSampler::Outcome outcome_of_response(GVariant* parameters) {
    // A Response of another shape counts as nothing picked.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return std::optional<SampledColor>();
    guint32 response = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    VariantPtr owned_results(results);
    if (response == kPortalResponseCancelled) return std::optional<SampledColor>();
    if (response != kPortalResponseSuccess) return fail("the desktop portal cannot pick a colour");
    SampledColor color;
    if (!g_variant_lookup(results, "color", "(ddd)", &color.red, &color.green, &color.blue)) {
        return std::optional<SampledColor>();
    }
    return std::optional<SampledColor>(color);
}

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
    finish(static_cast<PortalPick*>(data), outcome_of_response(parameters));
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pick = static_cast<PortalPick*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    pick->replied = true;
    if (reply == nullptr) {
        const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        std::string text = take_error_text(error);
        finish(pick, fail(timed_out ? "the desktop portal did not answer"
                                    : "the desktop portal cannot pick a colour: " + text));
        return;
    }
    // Older portals make the Request at a path of their own choosing.
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    if (pick->done && pick->path != handle) {
        // Subscribe anew before letting go of the old subscription: GDBus keeps
        // track of the portal's bus name only while something is subscribed to it.
        guint predicted = pick->subscription;
        pick->path = handle;
        pick->subscription = subscribe_portal_response(pick->bus, pick->path, on_response, pick);
        g_dbus_connection_signal_unsubscribe(pick->bus, predicted);
    }
    g_variant_unref(reply);
    finish(pick, std::nullopt);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* pick = static_cast<PortalPick*>(data);
    GError* error = nullptr;
    pick->bus = g_bus_get_finish(result, &error);
    if (pick->bus == nullptr) {
        pick->replied = true;
        finish(pick, fail("no session bus: " + take_error_text(error)));
        return;
    }
    std::string token = next_portal_token();
    pick->path = portal_request_path(pick->bus, token);
    pick->subscription = subscribe_portal_response(pick->bus, pick->path, on_response, pick);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_dbus_connection_call(pick->bus, kPortalBusName, kPortalObjectPath, "org.freedesktop.portal.Screenshot",
                           "PickColor", g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, pick->reply_bound_ms, nullptr, on_reply, pick);
}

}  // namespace

void start_portal_color_pick(ColorSampler::OnSelected done, int reply_bound_ms) {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus,
              new PortalPick{std::move(done), nullptr, {}, reply_bound_ms, 0, false});
}

}  // namespace zivq::platform
