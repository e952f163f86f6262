#include <gio/gio.h>

#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/desktop_portal.hpp"
#include "platform/linux/global_shortcuts_accelerator.hpp"
#include "platform/linux/global_shortcuts_backends.hpp"

namespace zivq::platform {
namespace {

constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kShortcutId = "shortcut";
// Binding may show the user a dialog; past this the registration is given up.
constexpr guint kAnswerTimeoutSeconds = 120;

struct PortalAnswer {
    guint32 response = 2;
    VariantPtr results;
};

// Calls a portal method that answers through a Request and waits for the
// Response. The wait runs a private main context, so nothing else of the
// program runs meanwhile.
Result<PortalAnswer> call_and_wait(GDBusConnection* bus, const char* method,
                                   const std::function<GVariant*(const std::string& token)>& make_parameters) {
    struct Waiting {
        std::optional<PortalAnswer> answer;
        bool timed_out = false;
    } waiting;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    std::string token = next_portal_token();
    guint subscription = subscribe_portal_response(
        bus, portal_request_path(bus, token),
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer user_data) {
            auto* waiting = static_cast<Waiting*>(user_data);
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
            guint32 response = 2;
            GVariant* results = nullptr;
            g_variant_get(parameters, "(u@a{sv})", &response, &results);
            waiting->answer = PortalAnswer{response, VariantPtr(results)};
        },
        &waiting);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortalBusName, kPortalObjectPath, kShortcutsInterface, method,
                                                  make_parameters(token), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                  -1, nullptr, &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        GSource* timeout = g_timeout_source_new_seconds(kAnswerTimeoutSeconds);
        g_source_set_callback(
            timeout,
            [](gpointer user_data) {
                static_cast<Waiting*>(user_data)->timed_out = true;
                return G_SOURCE_REMOVE;
            },
            &waiting, nullptr);
        g_source_attach(timeout, context);
        while (!waiting.answer && !waiting.timed_out) g_main_context_iteration(context, TRUE);
        g_source_destroy(timeout);
        g_source_unref(timeout);
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (reply == nullptr) {
        return fail("the desktop portal refused " + std::string(method) + ": " + take_error_text(error));
    }
    if (!waiting.answer) return fail("the desktop portal did not answer " + std::string(method));
    return std::move(*waiting.answer);
}

// How a portal answer's `shortcuts` result lists our shortcut.
enum class Listing { Absent, WithoutTrigger, WithTrigger };

// Reads the `shortcuts` result (a(sa{sv})) of CreateSession, BindShortcuts or
// ListShortcuts. Only an entry that carries a trigger means that a key
// combination fires the shortcut.
Listing find_shortcut(GVariant* results) {
    GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    if (shortcuts == nullptr) return Listing::Absent;
    Listing found = Listing::Absent;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        if (g_strcmp0(id, kShortcutId) == 0 && found != Listing::WithTrigger) {
            const gchar* trigger = nullptr;
            bool has_trigger = g_variant_lookup(properties, "trigger_description", "&s", &trigger) && *trigger != '\0';
            found = has_trigger ? Listing::WithTrigger : Listing::WithoutTrigger;
        }
        g_variant_unref(properties);
    }
    g_variant_unref(shortcuts);
    return found;
}

// The session token is the same on every start. Outside a sandbox the portal
// knows no application id, and KDE names the shortcut's entry in its settings
// after this token; an entry left by an earlier start under another token
// would keep the key combination for itself.
std::string session_token(const std::string& trigger) {
    std::string token = "zivq_";
    for (char c : trigger) token += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return token;
}

// Our one shortcut in the portal's form, a(sa{sv}). The description is
// required; KDE shows it as the action's name.
GVariant* shortcut_list(const std::string& accelerator, const std::string& trigger) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(accelerator.c_str()));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &properties);
    return g_variant_builder_end(&shortcuts);
}

// Options that carry only the request's handle token.
GVariant* request_options(const std::string& token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    return g_variant_builder_end(&options);
}

class PortalGlobalShortcuts final : public GlobalShortcuts {
public:
    ~PortalGlobalShortcuts() override {
        for (const auto& binding : bindings_) release(*binding);
        if (bus_ != nullptr) g_object_unref(bus_);
    }

    Status register_shortcut(const std::string& accelerator, Handler handler) override {
        auto parsed = parse_accelerator(accelerator);
        if (!parsed) return fail(parsed.error());
        if (bus_ == nullptr) {
            GError* error = nullptr;
            bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (bus_ == nullptr) return fail("no D-Bus session for the desktop portal: " + take_error_text(error));
        }
        auto binding = std::make_unique<Binding>(Binding{"", accelerator, std::move(handler), 0, 0});
        // Listening starts before the session exists. GDBus follows who owns
        // the portal's name only while something listens to it, and signals
        // that come before it knows again are dropped.
        binding->activated = subscribe(*binding, "Activated");
        binding->deactivated = subscribe(*binding, "Deactivated");
        Status opened = open_session(*binding, portal_trigger(*parsed));
        if (!opened) {
            release(*binding);
            return opened;
        }
        bindings_.push_back(std::move(binding));
        return success();
    }

private:
    struct Binding {
        std::string session;  // empty until the portal has made it
        std::string accelerator;
        Handler handler;
        guint activated;
        guint deactivated;
    };

    // Makes the binding's session and its shortcut. The shortcut counts as
    // registered only when the portal lists it with a trigger: backends
    // answer success also when they bound no key.
    Status open_session(Binding& binding, const std::string& trigger) {
        const std::string& accelerator = binding.accelerator;
        // One session per shortcut: a session's shortcuts are bound only once.
        // The shortcut goes into CreateSession's options as well: KDE Plasma
        // 5.27 binds a session's shortcuts only from there.
        auto created = call_and_wait(bus_, "CreateSession", [&](const std::string& token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                  g_variant_new_string(session_token(trigger).c_str()));
            g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list(accelerator, trigger));
            return g_variant_new("(a{sv})", &options);
        });
        if (!created) return fail(created.error());
        // Documented as a string; an object path is taken too.
        const gchar* session = nullptr;
        if (created->response != kPortalResponseSuccess ||
            (!g_variant_lookup(created->results.get(), "session_handle", "&s", &session) &&
             !g_variant_lookup(created->results.get(), "session_handle", "&o", &session))) {
            return fail("the desktop portal gave no shortcut session");
        }
        binding.session = session;
        // A backend that lists the shortcut already has taken it from the
        // options, and the key it shows is the user's choice. Its
        // BindShortcuts would only open the system settings on every start.
        Listing listing = find_shortcut(created->results.get());
        if (listing == Listing::Absent) {
            auto bound = bind_shortcut(binding.session, accelerator, trigger);
            if (!bound) return fail(bound.error());
            listing = *bound;
        }
        if (listing == Listing::Absent) return fail("the desktop portal did not bind the shortcut " + accelerator);
        if (listing == Listing::WithoutTrigger) {
            return fail("the desktop gave the shortcut " + accelerator + " no key combination");
        }
        return success();
    }

    // The standard way: BindShortcuts, whose answer lists what is bound. Some
    // backends answer it without the list; ListShortcuts then tells.
    Result<Listing> bind_shortcut(const std::string& session, const std::string& accelerator,
                                  const std::string& trigger) {
        auto bound = call_and_wait(bus_, "BindShortcuts", [&](const std::string& token) {
            return g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(), shortcut_list(accelerator, trigger), "",
                                 request_options(token));
        });
        if (!bound) return fail(bound.error());
        if (bound->response != kPortalResponseSuccess) {
            return fail("the desktop portal did not bind the shortcut " + accelerator);
        }
        Listing listing = find_shortcut(bound->results.get());
        if (listing == Listing::WithTrigger) return listing;
        auto listed = call_and_wait(bus_, "ListShortcuts", [&](const std::string& token) {
            return g_variant_new("(o@a{sv})", session.c_str(), request_options(token));
        });
        if (!listed) return fail(listed.error());
        if (listed->response != kPortalResponseSuccess) return listing;
        return find_shortcut(listed->results.get());
    }

    // Stops listening and closes the session, if one was made.
    void release(const Binding& binding) {
        g_dbus_connection_signal_unsubscribe(bus_, binding.activated);
        g_dbus_connection_signal_unsubscribe(bus_, binding.deactivated);
        if (binding.session.empty()) return;
        g_dbus_connection_call(bus_, kPortalBusName, binding.session.c_str(), "org.freedesktop.portal.Session",
                               "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    // Activated and Deactivated name the session first and the shortcut second.
    guint subscribe(Binding& binding, const char* signal) {
        return g_dbus_connection_signal_subscribe(
            bus_, kPortalBusName, kShortcutsInterface, signal, kPortalObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal_name,
               GVariant* parameters, gpointer user_data) {
                auto* binding = static_cast<Binding*>(user_data);
                if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
                const gchar* session = nullptr;
                const gchar* shortcut = nullptr;
                g_variant_get_child(parameters, 0, "&o", &session);
                g_variant_get_child(parameters, 1, "&s", &shortcut);
                if (binding->session != session || g_strcmp0(shortcut, kShortcutId) != 0) return;
                ShortcutState state =
                    g_strcmp0(signal_name, "Activated") == 0 ? ShortcutState::Pressed : ShortcutState::Released;
                Handler handler = binding->handler;
                std::string accelerator = binding->accelerator;
                handler(accelerator, state);
            },
            &binding, nullptr);
    }

    GDBusConnection* bus_ = nullptr;
    std::vector<std::unique_ptr<Binding>> bindings_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_portal_global_shortcuts() { return std::make_unique<PortalGlobalShortcuts>(); }

}  // namespace zivq::platform
