#pragma once
// Helpers for the desktop portal (org.freedesktop.portal.Desktop): a portal
// call answers later through a Request object whose Response signal carries
// the outcome. The object's path follows from our bus name and a token we
// choose, so the signal is subscribed before the call and cannot be missed.
#include <gio/gio.h>

#include <memory>
#include <string>

namespace zivq::platform {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";

// Request responses: 0 success, 1 cancelled by the user, 2 ended otherwise.
inline constexpr guint32 kPortalResponseSuccess = 0;

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A handle token not used before by this process.
inline std::string next_portal_token() {
    static unsigned counter = 0;
    return "zivq" + std::to_string(++counter);
}

// The path of the Request object the portal makes for `token`: our unique
// bus name without its ':' and with '.' turned into '_'.
inline std::string portal_request_path(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    return std::string(kPortalObjectPath) + "/request/" + sender + "/" + token;
}

// Subscribes `callback` to the Response signal of the Request at `path`; it
// runs on the thread-default main context of the calling thread. `free_data`
// gets `data` once the subscription is gone.
inline guint subscribe_portal_response(GDBusConnection* bus, const std::string& path, GDBusSignalCallback callback,
                                       gpointer data, GDestroyNotify free_data = nullptr) {
    return g_dbus_connection_signal_subscribe(bus, kPortalBusName, "org.freedesktop.portal.Request", "Response",
                                              path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, callback, data,
                                              free_data);
}

// The text of a GError without the D-Bus error name; frees the error.
inline std::string take_error_text(GError* error) {
    if (error != nullptr) g_dbus_error_strip_remote_error(error);
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

}  // namespace zivq::platform
