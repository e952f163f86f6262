#pragma once
// A stand-in for the desktop portal (org.freedesktop.portal.Desktop) on the
// session bus. It answers from a thread of its own, so a blocking call from
// the test's main thread is answered; signals can follow each answer.
#include <gio/gio.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zivq::testing {

class FakePortal {
public:
    struct Signal {
        std::string path;
        std::string interface;
        std::string name;
        GVariant* parameters;  // floating, taken by the emission
    };
    struct Answer {
        GVariant* reply;              // floating; the method's out arguments; null: never answered
        std::vector<Signal> signals;  // sent to the caller after the reply
    };
    // Runs on the portal's thread for every call of a method in `interfaces_xml`.
    using OnCall = std::function<Answer(const std::string& sender, const std::string& method, GVariant* parameters)>;

    FakePortal(const char* interfaces_xml, OnCall on_call) : on_call_(std::move(on_call)) {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        g_main_context_push_thread_default(context_);
        node_ = g_dbus_node_info_new_for_xml(interfaces_xml, nullptr);
        static const GDBusInterfaceVTable vtable{&FakePortal::on_method_call, nullptr, nullptr, {}};
        for (GDBusInterfaceInfo** interface = node_->interfaces; *interface != nullptr; ++interface) {
            registrations_.push_back(g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                                                       *interface, &vtable, this, nullptr, nullptr));
        }
        g_main_context_pop_thread_default(context_);
        owns_name_ = call_bus("RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u)) == 1;
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~FakePortal() {
        call_bus("ReleaseName", g_variant_new("(s)", "org.freedesktop.portal.Desktop"));
        // Quit from inside the loop: a quit before the thread has started its
        // loop would be forgotten, and the join would wait for ever.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, context_);
        g_source_unref(quit);
        thread_.join();
        for (GDBusMethodInvocation* call : unanswered_) {
            g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "the portal quit");
        }
        for (guint registration : registrations_) g_dbus_connection_unregister_object(connection_, registration);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_dbus_node_info_unref(node_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool owns_name() const { return owns_name_; }

    // Exports a Request object at `path` whose Close runs `on_close`, as the
    // portal does for each request it takes. On the portal's thread only.
    void export_request(const std::string& path, std::function<void()> on_close) {
        static GDBusNodeInfo* request_node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.portal.Request'><method name='Close'/></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable{&FakePortal::on_close_call, nullptr, nullptr, {}};
        closers_[path] = std::move(on_close);
        registrations_.push_back(g_dbus_connection_register_object(connection_, path.c_str(),
                                                                   request_node->interfaces[0], &vtable, this,
                                                                   nullptr, nullptr));
    }

    // Sends a signal to `destination` (a caller's unique name).
    void emit(const std::string& destination, const Signal& signal) {
        g_dbus_connection_emit_signal(connection_, destination.c_str(), signal.path.c_str(), signal.interface.c_str(),
                                      signal.name.c_str(), signal.parameters, nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

    // Where the portal puts the Request of a call from `sender` with `token`.
    static std::string request_path(const std::string& sender, const std::string& token) {
        std::string name = sender.substr(1);  // without the ':'
        for (char& c : name) {
            if (c == '.') c = '_';
        }
        return "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
    }

    // A Response signal of the Request at `path`, with a results dictionary.
    static Signal response(const std::string& path, guint32 code, GVariantBuilder* results) {
        return Signal{path, "org.freedesktop.portal.Request", "Response", g_variant_new("(ua{sv})", code, results)};
    }

private:
    guint32 call_bus(const char* method, GVariant* parameters) {
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method, parameters, G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply == nullptr) return 0;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        return result;
    }

    static void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* portal = static_cast<FakePortal*>(data);
        Answer answer = portal->on_call_(sender, method, parameters);
        if (answer.reply == nullptr) {
            portal->unanswered_.push_back(invocation);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, answer.reply);
        for (const Signal& signal : answer.signals) portal->emit(sender, signal);
    }

    static void on_close_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                              GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        auto* portal = static_cast<FakePortal*>(data);
        portal->closers_.at(path)();
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    OnCall on_call_;
    std::map<std::string, std::function<void()>> closers_;  // portal thread only
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::vector<guint> registrations_;
    std::vector<GDBusMethodInvocation*> unanswered_;  // portal thread only, until it has ended
    bool owns_name_ = false;
    std::thread thread_;
};

}  // namespace zivq::testing
