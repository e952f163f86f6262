/*
 * Registers global key combinations as passive key grabs on the root window, so the X server sends
 * matching key events to this connection. Construction reads which modifier bits the keyboard
 * gives to Alt, Super and NumLock. Each registration parses the accelerator, turns it into a
 * keycode plus modifier mask, and grabs that combination once for each lock state. Key events from
 * the event source are matched against the stored grabs, and each grab tracks whether its key is
 * held, so that its handler hears one press and one release. Destruction ungrabs every combination
 * and closes the display.
 */
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/global_shortcuts_accelerator.hpp"
#include "platform/linux/global_shortcuts_backends.hpp"
#include "platform/linux/x11_error_trap.hpp"
#include "platform/linux/x11_event_source.hpp"
#include "platform/linux/xlib.hpp"

namespace zivq::platform {
namespace {

// Which of Mod1..Mod5 the keyboard uses for Alt, Super and NumLock.
struct ModifierMasks {
    // These usual assignments stay in place when the modifier map cannot be read or binds no such
    // key.
    unsigned alt = Mod1Mask;
    unsigned super = Mod4Mask;
    unsigned num_lock = Mod2Mask;
};

ModifierMasks read_modifier_masks(Display* display) {
    ModifierMasks masks;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return masks;
    // The bit of modifier index m is 1 << m, so a Super key found under Mod4MapIndex (6) gives
    // 0x40, which equals Mod4Mask.
    for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code == 0) continue;
            // Only the first symbol of group 0 counts, and a later match overwrites an earlier
            // one.
            KeySym symbol = XkbKeycodeToKeysym(display, code, 0, 0);
            unsigned mask = 1u << modifier;
            if (symbol == XK_Alt_L || symbol == XK_Alt_R) masks.alt = mask;
            if (symbol == XK_Super_L || symbol == XK_Super_R) masks.super = mask;
            if (symbol == XK_Num_Lock) masks.num_lock = mask;
        }
    }
    XFreeModifiermap(map);
    return masks;
}

class X11GlobalShortcuts final : public GlobalShortcuts {
public:
    explicit X11GlobalShortcuts(Display* display)
        : display_(display),
          root_(DefaultRootWindow(display)),
          masks_(read_modifier_masks(display)),
          events_(display, [this](XEvent& event) { on_event(event); }) {
        // A held key then repeats as presses only, without a release between them.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display_, True, &supported);
    }

    ~X11GlobalShortcuts() override {
        for (const Grab& grab : grabs_) set_grabs(grab, false);
        // The display was handed over at construction, so it is closed here once every grab has
        // been released.
        XCloseDisplay(display_);
    }

    // The server answers a grab at once, so the outcome is known before this returns.
    void register_shortcut(const std::string& accelerator, Handler handler, Outcome on_outcome) override {
        on_outcome(take_grab(accelerator, std::move(handler)));
    }

private:
    struct Grab {
        std::string accelerator;
        Handler handler;
        KeyCode keycode;
        unsigned modifiers;
        bool held;  // pressed and not yet released: further presses are repeats
    };

    Status take_grab(const std::string& accelerator, Handler handler) {
        auto parsed = parse_accelerator(accelerator);
        if (!parsed) return fail(parsed.error());
        KeyCode keycode = XKeysymToKeycode(display_, parsed->keysym);
        // Zero means that no key of the current keymap produces the keysym.
        if (keycode == 0) return fail("no key of this keyboard gives the shortcut \"" + accelerator + "\"");
        unsigned modifiers = (parsed->ctrl ? ControlMask : 0) | (parsed->alt ? masks_.alt : 0) |
                             (parsed->shift ? ShiftMask : 0) | (parsed->super ? masks_.super : 0);
        // Two accelerators that reach the same keycode and mask are one grab to the server, so the
        // second is refused before any request is sent.
        for (const Grab& grab : grabs_) {
            if (grab.keycode == keycode && grab.modifiers == modifiers) {
                return fail("the shortcut \"" + accelerator + "\" is already registered");
            }
        }
        Grab grab{accelerator, std::move(handler), keycode, modifiers, false};
        // An error reported for any of the four grab requests undoes all four, including those
        // that succeeded.
        X11ErrorTrap trap(display_);
        set_grabs(grab, true);
        if (trap.first_error() != Success) {
            set_grabs(grab, false);
            return fail("the key combination " + accelerator + " is held by another program");
        }
        grabs_.push_back(std::move(grab));
        return success();
    }

    // The grab is made for each state of NumLock and CapsLock, which the
    // server otherwise counts as modifiers of their own.
    std::array<unsigned, 4> lock_variants() const {
        // With NumLock on Mod2, Ctrl+Alt+K is grabbed as Ctrl|Mod1 combined with 0, Mod2, Lock and
        // Mod2|Lock, so it fires whichever locks are on.
        return {0u, masks_.num_lock, LockMask, masks_.num_lock | LockMask};
    }

    void set_grabs(const Grab& grab, bool on) {
        for (unsigned locks : lock_variants()) {
            if (on) {
                XGrabKey(display_, grab.keycode, grab.modifiers | locks, root_, False, GrabModeAsync, GrabModeAsync);
            } else {
                XUngrabKey(display_, grab.keycode, grab.modifiers | locks, root_);
            }
        }
        // Sends the requests at once instead of leaving them buffered, so the trap can see their
        // errors.
        XFlush(display_);
    }

    void on_event(const XEvent& event) {
        if (event.type != KeyPress && event.type != KeyRelease) return;
        const XKeyEvent& key = event.xkey;
        // Strips the lock bits the grab was duplicated over, so the state compares with the grab's
        // bare modifiers.
        unsigned modifiers = key.state & ~(masks_.num_lock | LockMask);
        for (Grab& grab : grabs_) {
            if (grab.keycode != key.keycode) continue;
            std::optional<ShortcutState> state;
            // A press must match the modifiers exactly, and under detectable auto-repeat, `held`
            // turns away the repeated presses of a held key.
            if (event.type == KeyPress && grab.modifiers == modifiers && !grab.held) {
                grab.held = true;
                state = ShortcutState::Pressed;
            } else if (event.type == KeyRelease && grab.held) {
                // The modifiers may already be up when the key is released.
                grab.held = false;
                state = ShortcutState::Released;
            }
            if (!state) continue;
            // The handler may register further shortcuts; call it with copies.
            Handler handler = grab.handler;
            std::string accelerator = grab.accelerator;
            handler(accelerator, *state);
            // Each event serves at most one grab: the first one whose state changes.
            return;
        }
    }

    Display* display_;
    Window root_;
    ModifierMasks masks_;
    std::vector<Grab> grabs_;
    X11EventSource events_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts(Display* display) {
    return std::make_unique<X11GlobalShortcuts>(display);
}

}  // namespace zivq::platform
