// The page's style follows the Settings portal: the colour scheme from the
// portal's values as they come over the bus (Read answers with the value
// wrapped twice, SettingChanged with once), and GTK's dark-variant setting,
// which WebKit follows, kept in step with a stand-in portal.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/gtk/appearance.hpp"
#include "unit/desktop_platform/fake_portal.hpp"

namespace zivq::shell::gtk {
namespace {

using zivq::testing::FakePortal;

// A portal value in GVariant text form and the scheme color_scheme_from must read from it.
struct Case {
    const char* text;  // GVariant text format
    ColorScheme expected;
};

TEST(Appearance, ColorSchemeFromThePortalsValues) {
    // A uint32 is accepted wrapped twice, wrapped once or bare. 1 means dark and 2 light; 0, other
    // numbers, strings and signed integers give NoPreference.
    const Case cases[] = {
        {"<<uint32 1>>", ColorScheme::Dark},         {"<<uint32 2>>", ColorScheme::Light},
        {"<<uint32 0>>", ColorScheme::NoPreference}, {"<uint32 1>", ColorScheme::Dark},
        {"<uint32 2>", ColorScheme::Light},          {"uint32 1", ColorScheme::Dark},
        {"<uint32 3>", ColorScheme::NoPreference},   {"<'prefer-dark'>", ColorScheme::NoPreference},
        {"<int32 1>", ColorScheme::NoPreference},
    };
    for (const Case& c : cases) {
        // g_variant_parse returns a floating reference; ref_sink makes it owned so the unref below
        // frees it.
        GVariant* value = g_variant_ref_sink(g_variant_parse(nullptr, c.text, nullptr, nullptr, nullptr));
        ASSERT_NE(value, nullptr) << c.text;
        EXPECT_EQ(color_scheme_from(value), c.expected) << c.text;
        g_variant_unref(value);
    }
}

// Read takes a namespace and a key and answers a variant; SettingChanged carries the same three.
constexpr const char* kSettingsXml = R"(<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>)";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

bool prefers_dark(GtkSettings* settings) {
    gboolean dark = FALSE;
    g_object_get(settings, kPreferDark, &dark, nullptr);
    return dark;
}

// Runs the main loop until `done` or, failing, after ten seconds.
bool spin_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

class AppearanceWithPortal : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a display gtk_init_check fails and the test is skipped, leaving settings_ null
        // for TearDown.
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display: run under scripts/desktop-session.sh";
        settings_ = gtk_settings_get_default();
        // Resets any value from the desktop's own GTK settings, so only Appearance can make it
        // dark.
        gtk_settings_reset_property(settings_, kPreferDark);
        ASSERT_FALSE(prefers_dark(settings_)) << "the desktop's GTK settings ask for the dark variant";
        // Connected after the reset so seen_ holds only changes made during the test.
        handler_ = g_signal_connect(settings_, "notify::gtk-application-prefer-dark-theme",
                                    G_CALLBACK(on_notify), this);
    }
    void TearDown() override {
        // Nothing to undo when SetUp skipped.
        if (settings_ == nullptr) return;
        // Disconnected first because the handler points at this fixture.
        g_signal_handler_disconnect(settings_, handler_);
        gtk_settings_reset_property(settings_, kPreferDark);
    }

    // Each change of the setting, in order.
    static void on_notify(GObject* settings, GParamSpec*, gpointer self) {
        auto* test = static_cast<AppearanceWithPortal*>(self);
        bool dark = prefers_dark(GTK_SETTINGS(settings));
        // Repeated notifications of the same value are collapsed, so seen_ lists changes only.
        if (test->seen_.empty() || test->seen_.back() != dark) test->seen_.push_back(dark);
    }

    FakePortal::Answer on_call(const std::string& sender, const std::string& method, GVariant* parameters) {
        const gchar* name_space = nullptr;
        const gchar* key = nullptr;
        // Expects the parameters as (ss): namespace, then key.
        g_variant_get(parameters, "(&s&s)", &name_space, &key);
        // The mutex guards reader_ and reads_, which the test also reads.
        std::scoped_lock lock(mutex_);
        reader_ = sender;
        reads_.push_back(method + " " + name_space + " " + key);
        // Every Read is answered with uint32 1 wrapped twice, that is dark.
        return {g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(1))), {}};
    }

    std::string reader() {
        std::scoped_lock lock(mutex_);
        // The sender of the last call; empty until a Read arrived.
        return reader_;
    }

    GtkSettings* settings_ = nullptr;
    gulong handler_ = 0;
    std::vector<bool> seen_;
    std::mutex mutex_;
    std::string reader_;
    std::vector<std::string> reads_;
};

FakePortal::Signal setting_changed(const char* name_space, const char* key, guint32 value) {
    // The value is wrapped once, as SettingChanged sends it.
    return {"/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
            g_variant_new("(ssv)", name_space, key, g_variant_new_uint32(value))};
}

TEST_F(AppearanceWithPortal, DarkVariantFollowsTheColorSchemeReadAndItsChanges) {
    FakePortal portal(kSettingsXml, [this](const std::string& sender, const std::string& method, GVariant* parameters) {
        return on_call(sender, method, parameters);
    });
    ASSERT_TRUE(portal.owns_name());
    Appearance appearance;
    // Appearance must Read at start and turn dark from the answer of 1.
    ASSERT_TRUE(spin_until([&] { return prefers_dark(settings_); })) << "the portal's dark scheme was not taken";

    // In order; the ones of another key or namespace would turn it light.
    const FakePortal::Signal changes[] = {
        setting_changed("org.freedesktop.appearance", "color-scheme", 0),  // back to GTK's own setting
        setting_changed("org.freedesktop.appearance", "color-scheme", 1),
        setting_changed("org.freedesktop.appearance", "contrast", 0),
        setting_changed("org.gnome.desktop.interface", "color-scheme", 2),
        setting_changed("org.freedesktop.appearance", "color-scheme", 1),
        setting_changed("org.freedesktop.appearance", "color-scheme", 2),
    };
    // Signals are sent to the reader's own bus name.
    for (const FakePortal::Signal& change : changes) portal.emit(reader(), change);
    // The portal's answer to a ping comes after the signals it sent before;
    // then every one of them waits on the main loop.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GVariant* pong = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop",
                                                 "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Peer",
                                                 "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(pong, nullptr);
    g_variant_unref(pong);
    g_object_unref(bus);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);

    // Trace: true from the Read, then 0 gives false and 1 gives true. The contrast key and the
    // other namespace change nothing, and the second 1 is collapsed. Finally 2 gives false.
    EXPECT_EQ(seen_, (std::vector<bool>{true, false, true, false}));
    std::scoped_lock lock(mutex_);
    // One Read only: later changes must come from the signals, never from reading again.
    EXPECT_EQ(reads_, (std::vector<std::string>{"Read org.freedesktop.appearance color-scheme"}));
}

}  // namespace
}  // namespace zivq::shell::gtk
