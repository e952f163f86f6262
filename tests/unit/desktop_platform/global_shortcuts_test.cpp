/*
 * Tests the accelerator parser and the X11 global shortcut service. Table tests check two things:
 * that parse_accelerator accepts modifier names in any case, order or alias and yields the
 * modifier flags and keysym, and that portal_trigger spells them in one fixed order. The X11 tests
 * use a real X server. FakeInput types on a connection of its own, listen registers through
 * register_and_wait, and the handler appends each press and release to `received`. wait_for then
 * runs the GLib main loop until enough entries have arrived.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/global_shortcuts_accelerator.hpp"
#include "platform/linux/linux_services.hpp"
#include "unit/desktop_platform/shortcut_outcome.hpp"
#include "unit/desktop_platform/x11_test_input.hpp"

namespace zivq::platform {
namespace {

using testing::FakeInput;
using testing::register_and_wait;
using testing::run_main_loop_until;

// One accepted text, the flags and keysym the parser must produce, and the trigger portal_trigger
// must build from them.
struct GoodText {
    const char* text;
    bool ctrl, alt, shift, super;
    unsigned long keysym;
    const char* trigger;
};

TEST(AcceleratorTest, ReadsModifiersAndKeys) {
    // The trigger names the key by its X keysym name, so "-" becomes minus and PageDown comes out
    // as Next, and C written in capitals stays c.
    const GoodText cases[] = {
        {"Alt+Shift+C", false, true, true, false, XK_c, "ALT+SHIFT+c"},
        {"alt+shift+c", false, true, true, false, XK_c, "ALT+SHIFT+c"},
        {"SHIFT+ALT+c", false, true, true, false, XK_c, "ALT+SHIFT+c"},
        {"Control+F12", true, false, false, false, XK_F12, "CTRL+F12"},
        {"Ctrl+f1", true, false, false, false, XK_F1, "CTRL+F1"},
        {"CommandOrControl+Shift+7", true, false, true, false, XK_7, "CTRL+SHIFT+7"},
        {"CmdOrCtrl+Space", true, false, false, false, XK_space, "CTRL+space"},
        {"Super+Alt+F24", false, true, false, true, XK_F24, "ALT+LOGO+F24"},
        {"Meta+Enter", false, false, false, true, XK_Return, "LOGO+Return"},
        {"Cmd+Escape", false, false, false, true, XK_Escape, "LOGO+Escape"},
        {"Alt+Plus", false, true, false, false, XK_plus, "ALT+plus"},
        {"Ctrl+-", true, false, false, false, XK_minus, "CTRL+minus"},
        {"F5", false, false, false, false, XK_F5, "F5"},
        {"Shift+PageDown", false, false, true, false, XK_Page_Down, "SHIFT+Next"},
    };
    for (const GoodText& good : cases) {
        SCOPED_TRACE(good.text);
        auto parsed = parse_accelerator(good.text);
        // ASSERT returns from the whole test, so the first rejected text ends the loop, printing
        // the parser's reason.
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ(parsed->ctrl, good.ctrl);
        EXPECT_EQ(parsed->alt, good.alt);
        EXPECT_EQ(parsed->shift, good.shift);
        EXPECT_EQ(parsed->super, good.super);
        EXPECT_EQ(parsed->keysym, good.keysym);
        EXPECT_EQ(portal_trigger(*parsed), good.trigger);
    }
}

TEST(AcceleratorTest, RefusesTextsThatNameNoSingleKey) {
    // Covers empty text, a missing or empty key, a key before its modifiers, a modifier repeated
    // under the same or another name, an unknown modifier, function keys outside 1 to 24, spaces
    // and a non-ASCII letter.
    const char* cases[] = {
        "",        "Alt+Shift", "Alt+Shift+",     "+C",           "Alt++C", "Alt+Shift+CC",
        "C+Alt",   "Alt+Alt+C", "Ctrl+Control+C", "Hyper+C",      "Alt+F0", "Alt+F25",
        "Alt+F1x", "Alt + C",   "Alt+Shift+Ä",    "Alt+Shift+ c",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto parsed = parse_accelerator(text);
        ASSERT_FALSE(parsed.ok());
        // Every error must quote the whole rejected text.
        EXPECT_NE(parsed.error().find(text), std::string::npos) << parsed.error();
    }
}

using Received = std::vector<std::pair<std::string, ShortcutState>>;

class X11ShortcutTest : public ::testing::Test {
protected:
    // An ASSERT failure in SetUp skips the test body.
    void SetUp() override { ASSERT_NE(input.display(), nullptr) << "these tests need an X display"; }

    // Registers `text` on `shortcuts`, recording what the handler receives.
    Status listen(GlobalShortcuts& shortcuts, const std::string& text) {
        // Entries are named by the registered text and appended in arrival order; the returned
        // Status is the registration's outcome.
        return register_and_wait(shortcuts, text, [this](const std::string& accelerator, ShortcutState state) {
            received.emplace_back(accelerator, state);
        });
    }
    bool wait_for(std::size_t count) {
        // False when the helper gives up, which it does after five seconds.
        return run_main_loop_until([&] { return received.size() >= count; });
    }

    FakeInput input;
    Received received;
};

// One press of Alt+Shift+C is exactly a Pressed then a Released entry.
const Received kOnePress{{"Alt+Shift+C", ShortcutState::Pressed}, {"Alt+Shift+C", ShortcutState::Released}};

TEST_F(X11ShortcutTest, DeliversPressAndReleaseWhateverTheLockKeys) {
    struct Locks {
        const char* name;
        bool num_lock, caps_lock;
    };
    const Locks cases[] = {
        {"no lock", false, false}, {"NumLock", true, false}, {"CapsLock", false, true}, {"both", true, true}};
    auto shortcuts = make_global_shortcuts(DesktopSession::X11);
    ASSERT_TRUE(listen(*shortcuts, "Alt+Shift+C").ok());
    ASSERT_TRUE(listen(*shortcuts, "Alt+C").ok());
    for (const Locks& locks : cases) {
        SCOPED_TRACE(locks.name);
        // Cleared per lock case so each round compares only its own events.
        received.clear();
        input.set_lock(XK_Num_Lock, locks.num_lock);
        input.set_lock(XK_Caps_Lock, locks.caps_lock);
        // Combinations nobody registered come first and must not count.
        input.chord({XK_Control_L, XK_Alt_L, XK_Shift_L, XK_c});
        input.chord({XK_c});
        input.chord({XK_Alt_L, XK_c});
        input.chord({XK_Alt_L, XK_Shift_L, XK_c});
        // Four entries are the two press/release pairs. Ctrl+Alt+Shift+C and a bare c must match
        // neither shortcut, whichever lock modifiers are on.
        ASSERT_TRUE(wait_for(4));
        Received expected{{"Alt+C", ShortcutState::Pressed}, {"Alt+C", ShortcutState::Released}};
        expected.insert(expected.end(), kOnePress.begin(), kOnePress.end());
        EXPECT_EQ(received, expected);
    }
    // Locks are turned off again so later tests start unlocked.
    input.set_lock(XK_Num_Lock, false);
    input.set_lock(XK_Caps_Lock, false);
}

TEST_F(X11ShortcutTest, HeldKeyIsOnePress) {
    auto shortcuts = make_global_shortcuts(DesktopSession::X11);
    ASSERT_TRUE(listen(*shortcuts, "Alt+Shift+C").ok());
    // A 20 ms delay and a 10 ms interval give many repeats during the 300 ms hold; none may add a
    // second Pressed.
    input.set_key_repeat(20, 10);
    input.key(XK_Alt_L, true);
    input.key(XK_Shift_L, true);
    input.key(XK_c, true);
    ASSERT_TRUE(wait_for(1));
    // Held long enough for the server to repeat the key many times.
    testing::run_main_loop_for(300);
    // The modifiers go up first; the key's release still ends the press.
    input.key(XK_Shift_L, false);
    input.key(XK_Alt_L, false);
    input.key(XK_c, false);
    // Restored before the ASSERT below so a failure cannot leave fast repeat set on the server.
    input.restore_key_repeat();
    ASSERT_TRUE(wait_for(2));
    // A second press after the release is a new press.
    input.chord({XK_Alt_L, XK_Shift_L, XK_c});
    ASSERT_TRUE(wait_for(4));
    Received expected = kOnePress;
    expected.insert(expected.end(), kOnePress.begin(), kOnePress.end());
    // Any press caused by a repeat would make this longer than two pairs.
    EXPECT_EQ(received, expected);
}

TEST_F(X11ShortcutTest, CombinationHeldElsewhereIsRefused) {
    auto first = make_global_shortcuts(DesktopSession::X11);
    ASSERT_TRUE(listen(*first, "Alt+Shift+C").ok());

    // The same combination, in other spellings, on the same connection.
    auto again = listen(*first, "shift+alt+c");
    ASSERT_FALSE(again.ok());
    EXPECT_NE(again.error().find("already registered"), std::string::npos) << again.error();

    // Another program (another X connection) cannot take it.
    auto second = make_global_shortcuts(DesktopSession::X11);
    // The server refuses a grab from another connection, and the service reports that as its own
    // error.
    auto refused = listen(*second, "Alt+Shift+C");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("held by another program"), std::string::npos) << refused.error();
    // The refused attempt left no grab behind, and other combinations still work.
    ASSERT_TRUE(listen(*second, "Alt+Shift+D").ok());

    // The grab goes with the service that made it.
    first.reset();
    auto third = make_global_shortcuts(DesktopSession::X11);
    ASSERT_TRUE(listen(*third, "Alt+Shift+C").ok());
    input.chord({XK_Alt_L, XK_Shift_L, XK_c});
    ASSERT_TRUE(wait_for(2));
    // Only the third service's pair arrives: the Alt+Shift+D handler never fires.
    EXPECT_EQ(received, kOnePress);
}

TEST_F(X11ShortcutTest, UnreadableTextIsAnError) {
    auto shortcuts = make_global_shortcuts(DesktopSession::X11);
    // The text reaches the service unparsed; its outcome must still name the bad key.
    auto status = listen(*shortcuts, "Alt+Shift+Banana");
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("Banana"), std::string::npos) << status.error();
}

}  // namespace
}  // namespace zivq::platform
