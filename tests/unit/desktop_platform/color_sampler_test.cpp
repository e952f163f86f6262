/*
 * Tests how an X pixel value becomes an 8-bit colour and how the X11 loupe picks a pixel on a live
 * X display. LoupeTest opens a loupe through open(), which tells a refusal made during show()
 * apart from outcomes that arrive later through the main loop. It then drives the loupe with
 * FakeInput pointer moves, clicks and key chords, and waits on the results vector. ColourPatch
 * windows put known colours under known points, and pointer_is_free and find_magnifier ask the
 * server whether the loupe still holds the pointer and where its magnifier window sits.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/color_sampler_backends.hpp"
#include "platform/linux/linux_services.hpp"
#include "unit/desktop_platform/shortcut_outcome.hpp"
#include "unit/desktop_platform/x11_test_input.hpp"

namespace zivq::platform {
namespace {

using testing::FakeInput;
using testing::run_main_loop_for;
using testing::run_main_loop_until;
using Bytes = std::array<long, 3>;

// Turns 0..1 channels into 0..255, rounding to nearest with halves away from zero, so 0.5 becomes
// 128.
Bytes bytes_of(const SampledColor& color) {
    return {std::lround(color.red * 255), std::lround(color.green * 255), std::lround(color.blue * 255)};
}

TEST(PixelColorTest, ScalesEachChannelToEightBits) {
    struct Case {
        const char* name;
        unsigned long pixel;
        PixelMasks masks;
        Bytes expected;
    };
    // Bits outside all three masks are ignored, as the alpha-byte case shows; the masks, not the
    // byte order, decide which channel is which.
    const PixelMasks rgb888{0xFF0000, 0x00FF00, 0x0000FF};
    const PixelMasks bgr888{0x0000FF, 0x00FF00, 0xFF0000};
    const PixelMasks rgb565{0xF800, 0x07E0, 0x001F};
    const PixelMasks rgb101010{0x3FF00000, 0x000FFC00, 0x000003FF};
    const Case cases[] = {
        {"24-bit", 0x1E90FF, rgb888, {30, 144, 255}},
        {"24-bit with alpha byte set", 0xFF1E90FF, rgb888, {30, 144, 255}},
        {"24-bit, blue first", 0x1E90FF, bgr888, {255, 144, 30}},
        {"16-bit white", 0xFFFF, rgb565, {255, 255, 255}},
        {"16-bit black", 0x0000, rgb565, {0, 0, 0}},
        // 5-bit 15 is 123.4 of 255, 6-bit 32 is 129.5 (rounds up), 5-bit 1 is 8.2.
        {"16-bit in between", (15ul << 11) | (32ul << 5) | 1ul, rgb565, {123, 130, 8}},
        // 10-bit 512 is 127.6 of 255, 1023 is 255, 2 is 0.499 (rounds down).
        {"30-bit", (512ul << 20) | (1023ul << 10) | 2ul, rgb101010, {128, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytes_of(color_of_pixel(c.pixel, c.masks)), c.expected);
    }
}

// A window of one colour, painted by the server, that the sampler can read.
class ColourPatch {
public:
    ColourPatch(Display* display, int x, int y, int width, int height, Bytes colour) : display_(display) {
        XColor exact{};
        // Scaling by 257 maps 8-bit 0..255 onto X's 16-bit 0..65535, e.g. 255 to 65535 and 30 to
        // 7710.
        exact.red = static_cast<unsigned short>(colour[0] * 257);
        exact.green = static_cast<unsigned short>(colour[1] * 257);
        exact.blue = static_cast<unsigned short>(colour[2] * 257);
        // XAllocColor may settle on the nearest colour the colormap offers; exact.pixel is
        // whatever pixel it gave back.
        XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &exact);
        XSetWindowAttributes attributes{};
        // Override-redirect keeps the window manager from moving or framing the patch, so it lands
        // exactly at x, y; it is also why find_magnifier must skip these windows.
        attributes.override_redirect = True;
        attributes.background_pixel = exact.pixel;
        window_ = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display, window_);
        // Syncing has the server handle the creation and mapping before the test goes on.
        XSync(display, False);
    }
    ~ColourPatch() {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }
    ColourPatch(const ColourPatch&) = delete;
    ColourPatch& operator=(const ColourPatch&) = delete;
    Window window() const { return window_; }

private:
    Display* display_;
    Window window_;
};

const Bytes kDodgerBlue{30, 144, 255};
const Bytes kTomato{255, 99, 71};

class LoupeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(input.display(), nullptr) << "these tests need an X display"; }

    // Opens the loupe; the error when it refuses to open.
    Status open(X11Loupe& loupe) {
        // show() can refuse at once by calling back with an error before it returns. A rise in
        // refusals during show() is taken as that refusal, while picks arrive later through the
        // main loop.
        const std::size_t refused_before = refusals.size();
        loupe.show([this](ColorSampler::Outcome outcome) {
            if (outcome) {
                results.push_back(*outcome);
            } else {
                refusals.push_back(outcome.error());
            }
        });
        if (refusals.size() > refused_before) return fail(refusals.back());
        return success();
    }
    std::unique_ptr<X11Loupe> make_loupe() {
        auto opened = open_x11_loupe();
        EXPECT_TRUE(opened.ok());
        // On failure the expectation above already fails the test, and callers get null.
        return opened ? std::move(*opened) : nullptr;
    }
    bool wait_for(std::size_t count) {
        return run_main_loop_until([&] { return results.size() >= count; });
    }
    // Whether another client could take the pointer now; lets go of it again.
    bool pointer_is_free() {
        Display* display = input.display();
        // Only one client can hold a pointer grab, so this grab succeeds only if the loupe or any
        // other program has let go; it is released at once.
        int grabbed = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync,
                                   GrabModeAsync, None, None, CurrentTime);
        XUngrabPointer(display, CurrentTime);
        XSync(display, False);
        return grabbed == GrabSuccess;
    }

    FakeInput input;
    std::vector<std::optional<SampledColor>> results;
    std::vector<std::string> refusals;
};

TEST_F(LoupeTest, PicksThePixelUnderThePointerOnLeftClick) {
    ColourPatch blue(input.display(), 100, 100, 200, 200, kDodgerBlue);
    ColourPatch tomato(input.display(), 800, 500, 100, 100, kTomato);
    struct Case {
        int x, y;
        Bytes expected;
    };
    // (899, 599) is the last pixel of the tomato patch (800 + 100 - 1), and (100, 299) is the
    // bottom-left pixel of the blue one, so the edges of each window are read, not a neighbour's.
    const Case cases[] = {{150, 150, kDodgerBlue}, {850, 550, kTomato}, {899, 599, kTomato}, {100, 299, kDodgerBlue}};
    auto sampler = make_loupe();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        results.clear();
        // Each case opens with the pointer at the same spot, away from both patches.
        input.move_pointer(640, 400);
        ASSERT_TRUE(open(*sampler).ok());
        input.move_pointer(c.x, c.y);
        input.click(2);  // the middle button neither picks nor cancels
        input.click(1);
        ASSERT_TRUE(wait_for(1));
        ASSERT_TRUE(results[0].has_value());
        EXPECT_EQ(bytes_of(*results[0]), c.expected);
    }
}

// Where the pointer is now, on the root window.
std::pair<int, int> pointer_position(Display* display) {
    Window root, child;
    int x = 0, y = 0, window_x, window_y;
    unsigned buttons;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &window_x, &window_y, &buttons);
    return {x, y};
}

TEST_F(LoupeTest, ArrowKeysMoveThePointerAndEnterOrSpacePicksThePixelUnderIt) {
    // Blue up to x 299, tomato from x 300 on; the rows do not matter.
    ColourPatch blue(input.display(), 100, 100, 200, 200, kDodgerBlue);
    ColourPatch tomato(input.display(), 300, 100, 200, 200, kTomato);
    struct Case {
        const char* name;
        int x, y;
        std::vector<std::vector<KeySym>> chords;  // the last one picks
        int end_x, end_y;
        std::optional<Bytes> expected;  // none: cancelled
    };
    // Shift moves ten pixels: 290 + 10 = 300 and 309 - 10 = 299. In the Up and Down case y goes
    // 150 + 1 + 1 - 10 = 142 and x goes 299 + 1 = 300.
    const Case cases[] = {
        {"Right, Enter", 299, 150, {{XK_Right}, {XK_Return}}, 300, 150, kTomato},
        {"Left, Space", 300, 150, {{XK_Left}, {XK_space}}, 299, 150, kDodgerBlue},
        {"Shift+Right moves ten", 290, 150, {{XK_Shift_L, XK_Right}, {XK_KP_Enter}}, 300, 150, kTomato},
        {"Shift+Left moves ten", 309, 150, {{XK_Shift_L, XK_Left}, {XK_Return}}, 299, 150, kDodgerBlue},
        {"Up and Down", 299, 150, {{XK_Down}, {XK_Down}, {XK_Shift_L, XK_Up}, {XK_Right}, {XK_Return}}, 300, 142,
         kTomato},
        {"Escape still cancels", 299, 150, {{XK_Right}, {XK_Escape}}, 300, 150, std::nullopt},
    };
    auto sampler = make_loupe();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        input.move_pointer(c.x, c.y);
        ASSERT_TRUE(open(*sampler).ok());
        for (const auto& chord : c.chords) {
            // Keys go down in chord order and come up in reverse, so Shift is still held when the
            // arrow is released.
            for (KeySym symbol : chord) input.key(symbol, true);
            for (auto it = chord.rbegin(); it != chord.rend(); ++it) input.key(*it, false);
            // Each key is handled before the next, as a person types.
            run_main_loop_for(30);
        }
        ASSERT_TRUE(wait_for(1));
        EXPECT_EQ(pointer_position(input.display()), std::make_pair(c.end_x, c.end_y));
        ASSERT_EQ(results[0].has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(bytes_of(*results[0]), *c.expected);
        }
        // After a keyboard pick or cancel, the loupe has let go of the pointer grab.
        EXPECT_TRUE(pointer_is_free());
    }
}

TEST_F(LoupeTest, ArrowKeysKeepThePointerOnTheScreen) {
    Display* display = input.display();
    // right is the last column, not the width.
    const int right = DisplayWidth(display, DefaultScreen(display)) - 1;
    struct Case {
        int x, y;
        KeySym key;
        int end_x, end_y;
    };
    // A Shift move of ten from 3 would pass the edge, so each case ends clamped at 0 or at right.
    const Case cases[] = {{3, 50, XK_Left, 0, 50}, {right - 3, 50, XK_Right, right, 50}, {50, 3, XK_Up, 50, 0}};
    auto sampler = make_loupe();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        results.clear();
        input.move_pointer(c.x, c.y);
        ASSERT_TRUE(open(*sampler).ok());
        input.chord({XK_Shift_L, c.key});
        run_main_loop_for(30);
        input.chord({XK_Escape});
        ASSERT_TRUE(wait_for(1));
        EXPECT_EQ(pointer_position(display), std::make_pair(c.end_x, c.end_y));
    }
}

TEST_F(LoupeTest, EscapeAndRightClickPickNothingAndLetGo) {
    ColourPatch blue(input.display(), 100, 100, 200, 200, kDodgerBlue);
    struct Case {
        const char* name;
        // A plain function pointer: the lambdas below capture nothing, so they convert to it.
        void (*cancel)(FakeInput&);
    };
    const Case cases[] = {
        {"Escape", [](FakeInput& in) { in.chord({XK_Escape}); }},
        {"right click", [](FakeInput& in) { in.click(3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        // Each case gets a fresh loupe and clears results, so the final count of two is the last
        // case's alone.
        auto sampler = make_loupe();
        ASSERT_TRUE(open(*sampler).ok());
        input.move_pointer(150, 150);
        // While the loupe is open it holds the pointer grab, so the test's own grab fails.
        EXPECT_FALSE(pointer_is_free());
        c.cancel(input);
        ASSERT_TRUE(wait_for(1));
        EXPECT_FALSE(results[0].has_value());
        EXPECT_TRUE(pointer_is_free());
        // A pick after the cancel works as the first one did.
        ASSERT_TRUE(open(*sampler).ok());
        // The pointer is still at 150, 150 on the blue patch from before the cancel.
        input.click(1);
        ASSERT_TRUE(wait_for(2));
        ASSERT_TRUE(results[1].has_value());
        EXPECT_EQ(bytes_of(*results[1]), kDodgerBlue);
    }
    EXPECT_EQ(results.size(), 2u);
}

TEST_F(LoupeTest, SecondSamplerOpensAfterTheFirstHasClosed) {
    auto first = make_loupe();
    auto second = make_loupe();
    ASSERT_TRUE(open(*first).ok());
    // Open already, in this process or through another sampler: refused.
    EXPECT_FALSE(open(*first).ok());
    EXPECT_FALSE(open(*second).ok());
    input.chord({XK_Escape});
    ASSERT_TRUE(wait_for(1));
    // Escape closed the first loupe, which frees the second to open.
    ASSERT_TRUE(open(*second).ok());
    input.chord({XK_Escape});
    ASSERT_TRUE(wait_for(2));
    EXPECT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].has_value());
    EXPECT_FALSE(results[1].has_value());
}

TEST_F(LoupeTest, PointerHeldByAnotherProgramIsAnError) {
    Display* display = input.display();
    // The test takes the pointer itself first, so the loupe finds it held.
    ASSERT_EQ(XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                           None, None, CurrentTime),
              GrabSuccess);
    XSync(display, False);
    auto sampler = make_loupe();
    auto refused = open(*sampler);
    // The grab is released before any assertion, so a failed check cannot leave the pointer held
    // for the tests that follow.
    XUngrabPointer(display, CurrentTime);
    XSync(display, False);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("held by another program"), std::string::npos) << refused.error();
    // The failed start left nothing open: the next one works and is the only
    // one that reports.
    ASSERT_TRUE(open(*sampler).ok());
    input.chord({XK_Escape});
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(results.size(), 1u);
}

// The magnifier: an override-redirect window other than the test's own.
std::optional<XWindowAttributes> find_magnifier(Display* display, Window ignored) {
    // XQueryTree lists children from bottom to top, so the last viewable override-redirect window
    // found, the topmost, is the one returned; ignored skips the test's own patch.
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::optional<XWindowAttributes> found;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (children[i] == ignored || !XGetWindowAttributes(display, children[i], &attributes)) continue;
        if (attributes.map_state == IsViewable && attributes.override_redirect) found = attributes;
    }
    if (children != nullptr) XFree(children);
    return found;
}

TEST_F(LoupeTest, MagnifierStaysOnScreenBesideThePointer) {
    ColourPatch blue(input.display(), 100, 100, 200, 200, kDodgerBlue);
    Display* display = input.display();
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    struct Point {
        int x, y;
    };
    // The corner points put the pointer where a magnifier on a fixed side of it would run off the
    // screen.
    const Point points[] = {{500, 300}, {2, 2}, {width - 2, height - 2}, {width - 2, 2}, {2, height - 2}};
    auto sampler = make_loupe();
    ASSERT_TRUE(open(*sampler).ok());
    std::optional<XWindowAttributes> magnifier;
    // The magnifier appears through the main loop, after show() returns.
    ASSERT_TRUE(run_main_loop_until([&] { return (magnifier = find_magnifier(display, blue.window())).has_value(); }));
    for (const Point& p : points) {
        SCOPED_TRACE(::testing::Message() << p.x << "," << p.y);
        input.move_pointer(p.x, p.y);
        // Each of these points puts the magnifier somewhere else.
        const int old_x = magnifier->x;
        const int old_y = magnifier->y;
        // Waiting for a new position means the checks below read where the magnifier went for this
        // point, not where it was for the last one.
        ASSERT_TRUE(run_main_loop_until([&] {
            magnifier = find_magnifier(display, blue.window());
            return magnifier && (magnifier->x != old_x || magnifier->y != old_y);
        }));
        const bool covers_pointer = p.x >= magnifier->x && p.x < magnifier->x + magnifier->width &&
                                    p.y >= magnifier->y && p.y < magnifier->y + magnifier->height;
        EXPECT_FALSE(covers_pointer);
        EXPECT_GE(magnifier->x, 0);
        EXPECT_GE(magnifier->y, 0);
        // X reports width and height inside the border, so the border is counted on both sides to
        // get the outer extent.
        EXPECT_LE(magnifier->x + magnifier->width + 2 * magnifier->border_width, width);
        EXPECT_LE(magnifier->y + magnifier->height + 2 * magnifier->border_width, height);
    }
    input.chord({XK_Escape});
    ASSERT_TRUE(wait_for(1));
    // Escape closes the magnifier along with the loupe.
    EXPECT_FALSE(find_magnifier(display, blue.window()).has_value());
}

TEST_F(LoupeTest, OpensFromTheGlobalShortcutWhileItsKeysAreDown) {
    // The shortcut's key grab holds the keyboard until its keys are up; the
    // loupe must still end up hearing Escape.
    auto shortcuts = make_global_shortcuts(DesktopSession::X11);
    auto sampler = make_loupe();
    std::vector<Status> opened;
    // The loupe is opened from inside the shortcut's callback, and only on the press.
    ASSERT_TRUE(testing::register_and_wait(*shortcuts, "Alt+Shift+C", [&](const std::string&, ShortcutState state) {
                    if (state == ShortcutState::Pressed) opened.push_back(open(*sampler));
                }).ok());
    // The keys are pressed and held; none is released until the loupe has opened.
    input.key(XK_Alt_L, true);
    input.key(XK_Shift_L, true);
    input.key(XK_c, true);
    ASSERT_TRUE(run_main_loop_until([&] { return !opened.empty(); }));
    ASSERT_TRUE(opened[0].ok()) << opened[0].error();
    // Escape straight after the keys are up, before the loupe has had a
    // chance to take the keyboard.
    input.key(XK_c, false);
    input.key(XK_Shift_L, false);
    input.key(XK_Alt_L, false);
    input.chord({XK_Escape});
    ASSERT_TRUE(wait_for(1));
    EXPECT_FALSE(results[0].has_value());
    // Only one open happened: releasing the shortcut's keys did not open the loupe again.
    EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace zivq::platform
