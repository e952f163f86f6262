/*
 * Tests setup_app and the event handlers against the fakes from PickerTest. Setup tests call
 * setup_app through run_setup with a one-pixel icon, then check the stored AppState, registered
 * shortcuts, tray spec, emitted events and captured stderr. Events tests build state with start()
 * and call the tray, shortcut, window-close and app-event handlers directly. They read the results
 * back from the fake sampler's show count, the main window's request log and the app's exit code.
 */
#include "app/events.hpp"
#include "app/setup.hpp"
#include "picker_fixture.hpp"

namespace zivq::testing {
namespace {

class Setup : public PickerTest {
protected:
    Status run_setup() {
        // Static so the four bytes, one RGBA pixel for the 1×1 icon, stay valid after run_setup
        // returns and the tray spec still points at them.
        static const std::uint8_t pixels[4] = {1, 2, 3, 4};
        return setup_app(app, SetupInputs{fakes.services(),
                                          Endpoints{"http://127.0.0.1:9", "c", "http://127.0.0.1:9", "https://d/"},
                                          shell::Icon{pixels, 1, 1}});
    }
};

TEST_F(Setup, FirstStartUsesDefaultsAndCreatesNothing) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(run_setup().ok());
    // Workers are drained before stderr is read, so output from background start-up work is
    // included in the capture.
    wait_for_workers();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    Store copy = *state().store.lock();
    EXPECT_EQ(copy.format, Format::Hex);
    EXPECT_TRUE(copy.history.empty());
    EXPECT_EQ(copy.next_id, 0u);
    EXPECT_EQ(copy.path, state_file());
    EXPECT_TRUE(state().shortcut_ok);
    EXPECT_EQ(app->shortcuts(), std::vector<std::string>{"Alt+Shift+C"});
    // Loading a missing state file writes nothing back, so the data folder stays absent on a first
    // start.
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));
    // Without a stored refresh token the start-up upload does nothing at all.
    EXPECT_EQ(app->emit_count(), 0u);
}

TEST_F(Setup, LoadsTheStateFile) {
    std::filesystem::create_directories(dir / "data");
    std::ofstream(state_file()) << R"({"format":"rgb","history":[],"next_id":41})";
    ASSERT_TRUE(run_setup().ok());
    EXPECT_EQ(state().store.lock()->format, Format::Rgb);
    EXPECT_EQ(state().store.lock()->next_id, 41u);
}

TEST_F(Setup, ShortcutHeldElsewhereIsNoFailure) {
    app->shortcut_error = "held by another program";
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(run_setup().ok());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(state().shortcut_ok);
}

TEST_F(Setup, ShortcutOutcomeThatComesLaterReachesThePage) {
    struct LateCase {
        const char* name;
        std::string error;  // empty: the desktop confirms the shortcut
        const char* shown;
    };
    // Each case names an error for the desktop's late answer and the shortcutOk text the emitted
    // payload must contain; an empty error means the shortcut is confirmed.
    const LateCase cases[] = {
        {"confirmed", "", "\"shortcutOk\":true"},
        {"no key given", "the desktop gave the shortcut no key combination", "\"shortcutOk\":false"},
    };
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh FakeApp per case keeps one case's answered shortcut and emitted events out of
        // the next; the fixture's folder is reused.
        app = FakeApp::create();
        app->data_dir = dir / "data";
        app->shortcut_answers_late = true;
        app->shortcut_error = c.error;
        ASSERT_TRUE(run_setup().ok());
        wait_for_workers();
        // Until the desktop has answered, the program claims no shortcut.
        EXPECT_FALSE(state().shortcut_ok);
        // Nothing reaches the page while the answer is pending.
        EXPECT_EQ(app->emit_count(), 0u);

        // Delivering the late answer sets shortcut_ok and emits exactly one state-changed event,
        // whose payload carries the new shortcutOk value.
        app->answer_shortcut();
        EXPECT_EQ(state().shortcut_ok, c.error.empty());
        auto emitted = app->emitted();
        ASSERT_EQ(emitted.size(), 1u);
        EXPECT_EQ(emitted[0].event, "state-changed");
        EXPECT_NE(emitted[0].payload.find(c.shown), std::string::npos) << emitted[0].payload;
    }
}

TEST_F(Setup, FailsWithoutHomeOrTray) {
    // Without a data folder, setup fails with the text "no home directory".
    app->data_dir.reset();
    Status no_home = run_setup();
    ASSERT_FALSE(no_home.ok());
    EXPECT_EQ(no_home.error(), "no home directory");

    // A new app with a data folder, so that only the tray failure is left; its error text comes
    // back unchanged.
    app = FakeApp::create();
    app->data_dir = dir / "data";
    app->tray_error = "no tray";
    Status no_tray = run_setup();
    ASSERT_FALSE(no_tray.ok());
    EXPECT_EQ(no_tray.error(), "no tray");
}

TEST_F(Setup, BuildsTheTrayMenu) {
    ASSERT_TRUE(run_setup().ok());
    auto trays = app->trays();
    ASSERT_EQ(trays.size(), 1u);
    const shell::TrayIconSpec& tray = trays[0];
    EXPECT_EQ(tray.id, "main");
    EXPECT_EQ(tray.tooltip, "Color ZIVQ");
    EXPECT_TRUE(tray.menu_on_left_click);
    ASSERT_NE(tray.icon.rgba, nullptr);
    using Kind = shell::MenuEntry::Kind;
    ASSERT_EQ(tray.menu.size(), 4u);
    // Each row is kind, id, text and accelerator; the separator has empty strings for all three.
    const std::tuple<Kind, const char*, const char*, const char*> expected[] = {
        {Kind::Item, "pick", "Pick a colour", "Alt+Shift+C"},
        {Kind::Item, "open", "Show history", ""},
        {Kind::Separator, "", "", ""},
        {Kind::Item, "quit", "Quit Color ZIVQ", ""},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tray.menu[i].kind, std::get<0>(expected[i]));
        EXPECT_EQ(tray.menu[i].id, std::get<1>(expected[i]));
        EXPECT_EQ(tray.menu[i].text, std::get<2>(expected[i]));
        EXPECT_EQ(tray.menu[i].accelerator, std::get<3>(expected[i]));
    }
}

class Events : public PickerTest {};

TEST_F(Events, TrayMenuChoices) {
    start();
    // Ids are matched exactly: "Pick" differs in case and "quit " has a trailing space, so neither
    // shows the sampler, exits or touches the window.
    on_tray_menu(app, "Pick");
    on_tray_menu(app, "quit ");
    EXPECT_EQ(fakes.sampler->shown, 0);
    EXPECT_FALSE(app->exit_code().has_value());
    EXPECT_TRUE(app->main_window->requests().empty());

    on_tray_menu(app, "pick");
    EXPECT_EQ(fakes.sampler->shown, 1);
    // While the sampler is open, a second pick does not show another.
    on_tray_menu(app, "pick");  // sampler still open
    EXPECT_EQ(fakes.sampler->shown, 1);

    on_tray_menu(app, "open");
    // Opening history asks the window to show, unminimize and focus, in that order.
    EXPECT_EQ(app->main_window->requests(), (std::vector<std::string>{"show", "unminimize", "focus"}));

    on_tray_menu(app, "quit");
    EXPECT_EQ(app->exit_code(), 0);
}

TEST_F(Events, ShortcutPressPicksAndReleaseDoesNothing) {
    start();
    // A release is ignored, and a second press while the sampler is open does not show it again.
    on_shortcut(app, "Alt+Shift+C", platform::ShortcutState::Released);
    EXPECT_EQ(fakes.sampler->shown, 0);
    on_shortcut(app, "Alt+Shift+C", platform::ShortcutState::Pressed);
    on_shortcut(app, "Alt+Shift+C", platform::ShortcutState::Pressed);
    EXPECT_EQ(fakes.sampler->shown, 1);
}

TEST_F(Events, CloseRequestHidesAndPreventsTheClose) {
    // on_window_close takes the window directly, so no start() is needed. Events other than a
    // close request are left alone.
    FakeWindow window("main");
    shell::WindowEvent other{shell::WindowEvent::Kind::Other};
    on_window_close(window, other);
    EXPECT_FALSE(other.close_prevented);
    EXPECT_TRUE(window.requests().empty());

    shell::WindowEvent close{shell::WindowEvent::Kind::CloseRequested};
    // The close is still prevented when hiding fails, and the hide request is still recorded.
    window.failing = "hide";
    on_window_close(window, close);
    EXPECT_TRUE(close.close_prevented);
    EXPECT_EQ(window.requests(), std::vector<std::string>{"hide"});
}

TEST_F(Events, ReopenShowsTheWindowEvenWhenARequestFails) {
    start();
    // A failing show does not stop unminimize and focus from following it. ExitRequested neither
    // touches the window nor sets an exit code.
    app->main_window->failing = "show";
    on_app_event(app, shell::AppEvent::ExitRequested);
    EXPECT_TRUE(app->main_window->requests().empty());
    on_app_event(app, shell::AppEvent::Reopen);
    EXPECT_EQ(app->main_window->requests(), (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_FALSE(app->exit_code().has_value());

    // With no main window, Reopen must simply return; the test fails only if it crashes.
    app->main_window.reset();
    on_app_event(app, shell::AppEvent::Reopen);  // no window: nothing happens
}

}  // namespace
}  // namespace zivq::testing
