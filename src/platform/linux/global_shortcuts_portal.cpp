#include <gio/gio.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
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

struct PortalAnswer {
    guint32 response = 2;
    VariantPtr results;
};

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

// Whether a listing means the shortcut is registered.
Status verdict(Listing listing, const std::string& accelerator) {
    if (listing == Listing::Absent) return fail("the desktop portal did not bind the shortcut " + accelerator);
    if (listing == Listing::WithoutTrigger) {
        return fail("the desktop gave the shortcut " + accelerator + " no key combination");
    }
    return success();
}

// Registration runs as a chain of asynchronous portal requests on the main
// context (the portal may be slow to start, or its backend may hang): each
// step is called when the previous request's Response arrives, and the
// outcome is reported at the end of the chain, or when the bound runs out.
class PortalGlobalShortcuts final : public GlobalShortcuts {
public:
    explicit PortalGlobalShortcuts(std::chrono::milliseconds bound) : bound_(bound) {}

    ~PortalGlobalShortcuts() override {
        // Pending requests are dropped without an outcome: nobody is left to hear it.
        for (const auto& binding : bindings_) {
            stop_waiting(*binding);
            release(*binding);
        }
        if (bus_ != nullptr) g_object_unref(bus_);
    }

    void register_shortcut(const std::string& accelerator, Handler handler, Outcome on_outcome) override {
        auto parsed = parse_accelerator(accelerator);
        if (!parsed) {
            on_outcome(fail(parsed.error()));
            return;
        }
        bindings_.push_back(std::make_unique<Binding>());
        Binding& binding = *bindings_.back();
        binding.accelerator = accelerator;
        binding.trigger = portal_trigger(*parsed);
        binding.handler = std::move(handler);
        binding.on_outcome = std::move(on_outcome);
        binding.owner = this;
        binding.cancellable = g_cancellable_new();
        binding.give_up = g_timeout_source_new(static_cast<guint>(bound_.count()));
        g_source_set_callback(
            binding.give_up,
            [](gpointer data) {
                auto* binding = static_cast<Binding*>(data);
                binding->owner->settle(*binding, fail("the desktop portal did not answer " + binding->method));
                return G_SOURCE_REMOVE;
            },
            &binding, nullptr);
        g_source_attach(binding.give_up, g_main_context_get_thread_default());
        if (bus_ != nullptr) {
            open_session(binding);
            return;
        }
        binding.method = "the session bus";
        g_bus_get(
            G_BUS_TYPE_SESSION, binding.cancellable,
            [](GObject*, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                GDBusConnection* bus = g_bus_get_finish(result, &error);
                if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                    g_error_free(error);
                    return;  // given up or destroyed: the binding may be gone
                }
                auto* binding = static_cast<Binding*>(data);
                PortalGlobalShortcuts& self = *binding->owner;
                if (bus == nullptr) {
                    self.settle(*binding, fail("no D-Bus session for the desktop portal: " + take_error_text(error)));
                    return;
                }
                if (self.bus_ == nullptr) {
                    self.bus_ = bus;
                } else {
                    g_object_unref(bus);
                }
                self.open_session(*binding);
            },
            &binding);
    }

private:
    using Step = std::function<void(PortalAnswer)>;

    struct Binding {
        PortalGlobalShortcuts* owner = nullptr;
        std::string session;  // empty until the portal has made it
        std::string accelerator;
        std::string trigger;
        Handler handler;
        Outcome on_outcome;  // empty once reported
        guint activated = 0;
        guint deactivated = 0;
        // The request awaited: its method, its Response subscription and what follows it.
        std::string method;
        guint response = 0;
        Step next;
        GCancellable* cancellable = nullptr;
        GSource* give_up = nullptr;
    };

    // Calls a portal method that answers through a Request; `next` gets the
    // Response. The Response is subscribed before the call, so it cannot be missed.
    void ask(Binding& binding, const char* method, const std::function<GVariant*(const std::string& token)>& parameters,
             Step next) {
        std::string token = next_portal_token();
        binding.method = method;
        binding.next = std::move(next);
        binding.response = subscribe_portal_response(
            bus_, portal_request_path(bus_, token),
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                auto* binding = static_cast<Binding*>(data);
                if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
                PortalAnswer answer;
                GVariant* results = nullptr;
                g_variant_get(parameters, "(u@a{sv})", &answer.response, &results);
                answer.results.reset(results);
                g_dbus_connection_signal_unsubscribe(binding->owner->bus_, binding->response);
                binding->response = 0;
                Step next = std::move(binding->next);
                next(std::move(answer));
            },
            &binding);
        g_dbus_connection_call(
            bus_, kPortalBusName, kPortalObjectPath, kShortcutsInterface, method, parameters(token),
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, binding.cancellable,
            [](GObject* bus, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
                if (reply != nullptr) {
                    g_variant_unref(reply);  // the answer follows as the Response
                    return;
                }
                if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                    g_error_free(error);
                    return;  // given up or destroyed: the binding may be gone
                }
                auto* binding = static_cast<Binding*>(data);
                binding->owner->settle(*binding, fail("the desktop portal refused " + binding->method + ": " +
                                                      take_error_text(error)));
            },
            &binding);
    }

    // Makes the binding's session and its shortcut. The shortcut counts as
    // registered only when the portal lists it with a trigger: backends
    // answer success also when they bound no key.
    void open_session(Binding& binding) {
        // Listening starts before the session exists. GDBus follows who owns
        // the portal's name only while something listens to it, and signals
        // that come before it knows again are dropped.
        binding.activated = subscribe(binding, "Activated");
        binding.deactivated = subscribe(binding, "Deactivated");
        // One session per shortcut: a session's shortcuts are bound only once.
        // The shortcut goes into CreateSession's options as well: KDE Plasma
        // 5.27 binds a session's shortcuts only from there.
        ask(
            binding, "CreateSession",
            [&](const std::string& token) {
                GVariantBuilder options;
                g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
                g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                      g_variant_new_string(session_token(binding.trigger).c_str()));
                g_variant_builder_add(&options, "{sv}", "shortcuts",
                                      shortcut_list(binding.accelerator, binding.trigger));
                return g_variant_new("(a{sv})", &options);
            },
            [this, &binding](PortalAnswer created) {
                // Documented as a string; an object path is taken too.
                const gchar* session = nullptr;
                if (created.response != kPortalResponseSuccess ||
                    (!g_variant_lookup(created.results.get(), "session_handle", "&s", &session) &&
                     !g_variant_lookup(created.results.get(), "session_handle", "&o", &session))) {
                    settle(binding, fail("the desktop portal gave no shortcut session"));
                    return;
                }
                binding.session = session;
                // A backend that lists the shortcut already has taken it from the
                // options, and the key it shows is the user's choice. Its
                // BindShortcuts would only open the system settings on every start.
                Listing listing = find_shortcut(created.results.get());
                if (listing == Listing::Absent) {
                    bind_shortcut(binding);
                } else {
                    settle(binding, verdict(listing, binding.accelerator));
                }
            });
    }

    // The standard way: BindShortcuts, whose answer lists what is bound. Some
    // backends answer it without the list; ListShortcuts then tells.
    void bind_shortcut(Binding& binding) {
        ask(
            binding, "BindShortcuts",
            [&](const std::string& token) {
                return g_variant_new("(o@a(sa{sv})s@a{sv})", binding.session.c_str(),
                                     shortcut_list(binding.accelerator, binding.trigger), "", request_options(token));
            },
            [this, &binding](PortalAnswer bound) {
                if (bound.response != kPortalResponseSuccess) {
                    settle(binding, fail("the desktop portal did not bind the shortcut " + binding.accelerator));
                    return;
                }
                Listing listing = find_shortcut(bound.results.get());
                if (listing == Listing::WithTrigger) {
                    settle(binding, success());
                    return;
                }
                ask(
                    binding, "ListShortcuts",
                    [&](const std::string& token) {
                        return g_variant_new("(o@a{sv})", binding.session.c_str(), request_options(token));
                    },
                    [this, &binding, listing](PortalAnswer listed) {
                        bool answered = listed.response == kPortalResponseSuccess;
                        settle(binding,
                               verdict(answered ? find_shortcut(listed.results.get()) : listing, binding.accelerator));
                    });
            });
    }

    // Reports the outcome once. A shortcut that is not registered is released.
    void settle(Binding& binding, Status outcome) {
        if (!binding.on_outcome) return;
        stop_waiting(binding);
        if (!outcome) release(binding);
        Outcome report = std::move(binding.on_outcome);
        binding.on_outcome = nullptr;
        report(std::move(outcome));
    }

    // Ends the wait for answers: the bound, the pending call and its Response.
    void stop_waiting(Binding& binding) {
        if (binding.give_up != nullptr) {
            g_source_destroy(binding.give_up);
            g_source_unref(binding.give_up);
            binding.give_up = nullptr;
        }
        if (binding.cancellable != nullptr) {
            g_cancellable_cancel(binding.cancellable);
            g_object_unref(binding.cancellable);
            binding.cancellable = nullptr;
        }
        if (binding.response != 0) {
            g_dbus_connection_signal_unsubscribe(bus_, binding.response);
            binding.response = 0;
        }
        binding.next = nullptr;
    }

    // Stops listening and closes the session, if one was made.
    void release(Binding& binding) {
        for (guint* subscription : {&binding.activated, &binding.deactivated}) {
            if (*subscription != 0) g_dbus_connection_signal_unsubscribe(bus_, *subscription);
            *subscription = 0;
        }
        if (binding.session.empty()) return;
        g_dbus_connection_call(bus_, kPortalBusName, binding.session.c_str(), "org.freedesktop.portal.Session",
                               "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        binding.session.clear();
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
                if (binding->session.empty() || binding->session != session || g_strcmp0(shortcut, kShortcutId) != 0) {
                    return;
                }
                ShortcutState state =
                    g_strcmp0(signal_name, "Activated") == 0 ? ShortcutState::Pressed : ShortcutState::Released;
                Handler handler = binding->handler;
                std::string accelerator = binding->accelerator;
                handler(accelerator, state);
            },
            &binding, nullptr);
    }

    std::chrono::milliseconds bound_;
    GDBusConnection* bus_ = nullptr;
    std::vector<std::unique_ptr<Binding>> bindings_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_portal_global_shortcuts(std::chrono::milliseconds bound) {
    return std::make_unique<PortalGlobalShortcuts>(bound);
}

}  // namespace zivq::platform
