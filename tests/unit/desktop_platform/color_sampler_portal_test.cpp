#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux_services.hpp"
#include "unit/desktop_platform/x11_test_input.hpp"

namespace zivq::platform {
namespace {

using testing::FakeInput;
using testing::run_main_loop_until;

constexpr const char* kScreenshotXml =
    "<node><interface name='org.freedesktop.portal.Screenshot'>"
    "<method name='PickColor'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "</interface></node>";

// A stand-in for the desktop portal's Screenshot interface on the session
// bus, served from a thread of its own so that a blocking call to it is
// answered. Requests wait until answer() sends their Response.
class FakeScreenshotPortal {
public:
    // `own_paths`: Requests live at paths of the portal's own choosing, like
    // older portals made them, instead of where the token puts them.
    explicit FakeScreenshotPortal(bool own_paths = false) : own_paths_(own_paths) {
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
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kScreenshotXml, nullptr);
        static const GDBusInterfaceVTable vtable{&FakeScreenshotPortal::on_call, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context_);
        owns_name_ = call_bus("RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u)) == 1;
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~FakeScreenshotPortal() {
        call_bus("ReleaseName", g_variant_new("(s)", "org.freedesktop.portal.Desktop"));
        g_main_loop_quit(loop_);
        thread_.join();
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    FakeScreenshotPortal(const FakeScreenshotPortal&) = delete;
    FakeScreenshotPortal& operator=(const FakeScreenshotPortal&) = delete;

    bool owns_name() const { return owns_name_; }
    std::size_t calls() {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    // Sends the Response of the latest request.
    void answer(guint32 response, std::optional<std::array<double, 3>> color) {
        Request request;
        {
            std::lock_guard lock(mutex_);
            request = requests_.back();
        }
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        if (color) {
            g_variant_builder_add(&results, "{sv}", "color",
                                  g_variant_new("(ddd)", (*color)[0], (*color)[1], (*color)[2]));
        }
        g_dbus_connection_emit_signal(connection_, request.sender.c_str(), request.path.c_str(),
                                      "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", response, &results), nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    struct Request {
        std::string sender;
        std::string path;
    };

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

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* portal = static_cast<FakeScreenshotPortal*>(data);
        const gchar* parent = nullptr;
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
        const gchar* token = "none";
        g_variant_lookup(options, "handle_token", "&s", &token);
        std::string name = sender + 1;  // without the ':'
        for (char& c : name) {
            if (c == '.') c = '_';
        }
        static unsigned own_path_count = 0;
        std::string path = portal->own_paths_
                               ? "/org/freedesktop/portal/desktop/request/old/" + std::to_string(++own_path_count)
                               : "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
        g_variant_unref(options);
        {
            std::lock_guard lock(portal->mutex_);
            portal->requests_.push_back(Request{sender, path});
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    }

    bool own_paths_;
    GDBusConnection* connection_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    guint registration_ = 0;
    bool owns_name_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Request> requests_;
};

TEST(PortalColorSamplerTest, HandsOnWhatThePortalAnswers) {
    struct Case {
        const char* name;
        bool own_request_paths;
        guint32 response;
        std::optional<std::array<double, 3>> color;
        std::optional<std::array<double, 3>> expected;
    };
    const std::array<double, 3> colour{0.25, 0.5, 0.75};
    const Case cases[] = {
        {"picked", false, 0, colour, colour},
        {"picked, older portal's request path", true, 0, colour, colour},
        {"cancelled", false, 1, std::nullopt, std::nullopt},
        {"ended", false, 2, colour, std::nullopt},
        {"success without a colour", false, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScreenshotPortal portal(c.own_request_paths);
        ASSERT_TRUE(portal.owns_name());
        auto sampler = make_color_sampler();
        std::vector<std::optional<SampledColor>> results;
        ASSERT_TRUE(sampler->show([&](std::optional<SampledColor> picked) { results.push_back(picked); }).ok());
        EXPECT_EQ(portal.calls(), 1u);
        portal.answer(c.response, c.color);
        ASSERT_TRUE(run_main_loop_until([&] { return !results.empty(); }));
        ASSERT_EQ(results[0].has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(results[0]->red, (*c.expected)[0]);
            EXPECT_EQ(results[0]->green, (*c.expected)[1]);
            EXPECT_EQ(results[0]->blue, (*c.expected)[2]);
        }
        // A second Response on the same path is not a second pick.
        portal.answer(0, colour);
        ASSERT_TRUE(sampler->show([&](std::optional<SampledColor> picked) { results.push_back(picked); }).ok());
        portal.answer(1, std::nullopt);
        ASSERT_TRUE(run_main_loop_until([&] { return results.size() >= 2; }));
        EXPECT_FALSE(results[1].has_value());
        EXPECT_EQ(results.size(), 2u);
    }
}

TEST(PortalColorSamplerTest, WithoutPortalTheLoupeServesAndKeepsServing) {
    FakeInput input;
    ASSERT_NE(input.display(), nullptr);
    auto sampler = make_color_sampler();
    std::vector<std::optional<SampledColor>> results;
    auto record = [&](std::optional<SampledColor> picked) { results.push_back(picked); };
    ASSERT_TRUE(sampler->show(record).ok());
    input.chord({XK_Escape});
    ASSERT_TRUE(run_main_loop_until([&] { return results.size() == 1; }));

    // A portal that turns up later is not asked: this sampler knows it has none.
    FakeScreenshotPortal portal;
    ASSERT_TRUE(portal.owns_name());
    ASSERT_TRUE(sampler->show(record).ok());
    EXPECT_EQ(portal.calls(), 0u);
    input.chord({XK_Escape});
    ASSERT_TRUE(run_main_loop_until([&] { return results.size() == 2; }));
    EXPECT_FALSE(results[1].has_value());
}

}  // namespace
}  // namespace zivq::platform
