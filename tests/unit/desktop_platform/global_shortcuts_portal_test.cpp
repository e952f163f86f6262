#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/global_shortcuts_backends.hpp"
#include "platform/linux/linux_services.hpp"
#include "unit/desktop_platform/fake_portal.hpp"
#include "unit/desktop_platform/x11_test_input.hpp"

namespace zivq::platform {
namespace {

using testing::FakePortal;
using testing::run_main_loop_until;

constexpr const char* kGlobalShortcutsXml =
    "<node><interface name='org.freedesktop.portal.GlobalShortcuts'>"
    "<method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='BindShortcuts'><arg type='o' direction='in'/><arg type='a(sa{sv})' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "</interface></node>";

// The portal's GlobalShortcuts interface: every session is created, and
// binding answers with `bind_response`.
class FakeShortcutsPortal {
public:
    explicit FakeShortcutsPortal(guint32 bind_response)
        : bind_response_(bind_response),
          portal_(kGlobalShortcutsXml, [this](const std::string& sender, const std::string& method,
                                              GVariant* parameters) { return on_call(sender, method, parameters); }) {}

    bool owns_name() const { return portal_.owns_name(); }

    struct Bound {
        std::string sender;
        std::string session;
        std::string id;
        std::string description;
        std::string trigger;
    };
    std::vector<Bound> bound() {
        std::lock_guard lock(mutex_);
        return bound_;
    }

    // Sends Activated or Deactivated of `id` in `session` to `sender`.
    void send(const std::string& sender, const char* signal, const std::string& session, const std::string& id) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        portal_.emit(sender, FakePortal::Signal{
                                 "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts", signal,
                                 g_variant_new("(osta{sv})", session.c_str(), id.c_str(), guint64{1}, &options)});
    }

private:
    static std::string token_of(GVariant* options) {
        const gchar* token = "none";
        g_variant_lookup(options, "handle_token", "&s", &token);
        return token;
    }

    FakePortal::Answer on_call(const std::string& sender, const std::string& method, GVariant* parameters) {
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        if (method == "CreateSession") {
            GVariant* options = g_variant_get_child_value(parameters, 0);
            std::string token = token_of(options);
            const gchar* session_token = "none";
            g_variant_lookup(options, "session_handle_token", "&s", &session_token);
            std::string session = "/org/freedesktop/portal/desktop/session/fake/" + std::string(session_token);
            g_variant_unref(options);
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
            std::string path = FakePortal::request_path(sender, token);
            return {g_variant_new("(o)", path.c_str()), {FakePortal::response(path, 0, &results)}};
        }
        const gchar* session = nullptr;
        GVariant* shortcuts = nullptr;
        const gchar* parent = nullptr;
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
        std::string path = FakePortal::request_path(sender, token_of(options));
        {
            std::lock_guard lock(mutex_);
            GVariantIter iter;
            g_variant_iter_init(&iter, shortcuts);
            const gchar* id = nullptr;
            GVariant* properties = nullptr;
            while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
                const gchar* description = "";
                const gchar* trigger = "";
                g_variant_lookup(properties, "description", "&s", &description);
                g_variant_lookup(properties, "preferred_trigger", "&s", &trigger);
                bound_.push_back(Bound{sender, session, id, description, trigger});
                g_variant_unref(properties);
            }
        }
        g_variant_unref(shortcuts);
        g_variant_unref(options);
        return {g_variant_new("(o)", path.c_str()), {FakePortal::response(path, bind_response_, &results)}};
    }

    guint32 bind_response_;
    std::mutex mutex_;
    std::vector<Bound> bound_;
    FakePortal portal_;  // last: it calls back into the members above
};

using Received = std::vector<std::pair<std::string, ShortcutState>>;

TEST(PortalShortcutTest, BindsThePreferredTriggerAndDeliversActivations) {
    FakeShortcutsPortal portal(0);
    ASSERT_TRUE(portal.owns_name());
    auto shortcuts = make_portal_global_shortcuts();
    Received received;
    auto record = [&](const std::string& accelerator, ShortcutState state) {
        received.emplace_back(accelerator, state);
    };
    ASSERT_TRUE(shortcuts->register_shortcut("Alt+Shift+C", record).ok());
    ASSERT_TRUE(shortcuts->register_shortcut("Ctrl+F5", record).ok());

    auto bound = portal.bound();
    ASSERT_EQ(bound.size(), 2u);
    EXPECT_EQ(bound[0].trigger, "ALT+SHIFT+c");
    EXPECT_EQ(bound[0].description, "Alt+Shift+C");
    EXPECT_EQ(bound[1].trigger, "CTRL+F5");
    EXPECT_NE(bound[0].session, bound[1].session);

    // Signals of another session or another shortcut id count for nothing.
    portal.send(bound[0].sender, "Activated", "/org/freedesktop/portal/desktop/session/other/1", bound[0].id);
    portal.send(bound[0].sender, "Activated", bound[0].session, "other");
    portal.send(bound[0].sender, "Activated", bound[0].session, bound[0].id);
    portal.send(bound[0].sender, "Deactivated", bound[0].session, bound[0].id);
    portal.send(bound[1].sender, "Activated", bound[1].session, bound[1].id);
    ASSERT_TRUE(run_main_loop_until([&] { return received.size() >= 3; }));
    EXPECT_EQ(received, (Received{{"Alt+Shift+C", ShortcutState::Pressed},
                                  {"Alt+Shift+C", ShortcutState::Released},
                                  {"Ctrl+F5", ShortcutState::Pressed}}));
}

TEST(PortalShortcutTest, RefusalAndMissingPortalAreErrors) {
    {
        FakeShortcutsPortal portal(1);
        ASSERT_TRUE(portal.owns_name());
        auto refused = make_portal_global_shortcuts()->register_shortcut("Alt+Shift+C", {});
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().find("did not bind"), std::string::npos) << refused.error();
    }
    auto missing = make_portal_global_shortcuts()->register_shortcut("Alt+Shift+C", {});
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("refused CreateSession"), std::string::npos) << missing.error();
    auto unreadable = make_portal_global_shortcuts()->register_shortcut("Alt+Nope", {});
    ASSERT_FALSE(unreadable.ok());
    EXPECT_NE(unreadable.error().find("Nope"), std::string::npos) << unreadable.error();
}

// Sets an environment variable (or removes it) for the length of a scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(PortalShortcutTest, PortalServesWaylandSessionsWithoutAnXDisplay) {
    FakeShortcutsPortal portal(0);
    ASSERT_TRUE(portal.owns_name());
    ScopedEnvironment no_display("DISPLAY", std::nullopt);
    {
        ScopedEnvironment no_wayland("WAYLAND_DISPLAY", std::nullopt);
        auto none = make_global_shortcuts()->register_shortcut("Alt+Shift+C", {});
        ASSERT_FALSE(none.ok());
        EXPECT_TRUE(portal.bound().empty());
    }
    ScopedEnvironment wayland("WAYLAND_DISPLAY", "wayland-0");
    ASSERT_TRUE(make_global_shortcuts()->register_shortcut("Alt+Shift+C", {}).ok());
    ASSERT_EQ(portal.bound().size(), 1u);
    EXPECT_EQ(portal.bound()[0].trigger, "ALT+SHIFT+c");
}

}  // namespace
}  // namespace zivq::platform
