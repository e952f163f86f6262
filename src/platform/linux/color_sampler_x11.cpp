#include <algorithm>
#include <bit>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/color_sampler_backends.hpp"
#include "platform/linux/x11_event_source.hpp"
#include "platform/linux/xlib.hpp"

// After xlib.hpp, which removes Xlib's Status macro: cairo-xlib.h includes Xlib too.
#include <cairo-xlib.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

namespace zivq::platform {
namespace {

// Sizes in the desktop's logical pixels; the loupe multiplies them by the
// desktop's scale, so that it is as large on a HiDPI screen as elsewhere.
constexpr int kCells = 11;     // pixels shown across and down, odd so one is in the middle
constexpr int kCellSize = 11;  // logical pixels per magnified pixel
constexpr int kReadoutPadding = 4;
// How far the magnifier sits from the pointer, so it never covers the pixels it shows.
constexpr int kPointerGap = 24;
// Pixels an arrow key moves the pointer, and with Shift held.
constexpr int kKeyStep = 1;
constexpr int kShiftKeyStep = 10;
// The text size of 1 point at the desktop's logical 96 dots per inch.
constexpr double kLogicalDpi = 96.0;
constexpr const char* kFallbackFont = "Sans 10";

// GTK's scale of the screen (GDK_SCALE or the desktop's setting); on X11 one
// factor holds for every monitor. 1 where GTK has no display.
int desktop_scale() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_monitor(display, 0) : nullptr;
    return monitor != nullptr ? std::max(gdk_monitor_get_scale_factor(monitor), 1) : 1;
}

// The desktop's UI font, as GTK uses it for its own text.
PangoFontDescription* desktop_font() {
    GtkSettings* settings = gdk_display_get_default() != nullptr ? gtk_settings_get_default() : nullptr;
    gchar* name = nullptr;
    if (settings != nullptr) g_object_get(settings, "gtk-font-name", &name, nullptr);
    PangoFontDescription* font = pango_font_description_from_string(name != nullptr ? name : kFallbackFont);
    g_free(name);
    return font;
}

// The loupe's measures in screen pixels at one scale.
struct LoupeSize {
    int scale = 1;
    int cell = kCellSize;
    int zoom = kCells * kCellSize;  // the magnified square
    int readout = 0;                // the strip with the colour's code below it
    int width() const { return zoom; }
    int height() const { return zoom + readout; }
};

// One channel of a pixel, scaled from its own width to 8 bits.
unsigned channel_byte(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    unsigned long value = (pixel & mask) >> std::countr_zero(mask);
    unsigned long most = mask >> std::countr_zero(mask);
    return static_cast<unsigned>((value * 255 + most / 2) / most);
}

std::string grab_failure_text(int result) {
    switch (result) {
        case AlreadyGrabbed:
            return "the pointer is held by another program";
        case GrabFrozen:
            return "the screen is frozen by another program";
        default:
            return "the pointer cannot be grabbed";
    }
}

class X11LoupeImpl final : public X11Loupe {
public:
    // `xinput_opcode`: the XInput extension's major opcode, or -1 without XInput 2.1.
    X11LoupeImpl(Display* display, const PixelMasks& masks, int xinput_opcode)
        : display_(display),
          xinput_opcode_(xinput_opcode),
          screen_(DefaultScreen(display)),
          root_(RootWindow(display, screen_)),
          masks_(masks),
          cursor_(XCreateFontCursor(display, XC_crosshair)),
          events_(display, [this](XEvent& event) { on_event(event); }) {}

    ~X11LoupeImpl() override {
        if (on_selected_) close_loupe();
        XFreeCursor(display_, cursor_);
        XCloseDisplay(display_);
    }

    void show(ColorSampler::OnSelected on_selected) override {
        if (on_selected_) {
            on_selected(fail("the colour sampler is already open"));
            return;
        }
        int grabbed = XGrabPointer(display_, root_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                   GrabModeAsync, GrabModeAsync, None, cursor_, CurrentTime);
        if (grabbed != GrabSuccess) {
            on_selected(fail(grab_failure_text(grabbed)));
            return;
        }
        grab_keyboard();
        watch_raw_keys(true);

        Window root_return, child;
        int window_x, window_y;
        unsigned int buttons;
        XQueryPointer(display_, root_, &root_return, &child, &pointer_x_, &pointer_y_, &window_x, &window_y, &buttons);
        prepare_readout();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.border_pixel = WhitePixel(display_, screen_);
        magnifier_ = XCreateWindow(display_, root_, 0, 0, size_.width(), size_.height(), size_.scale, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect | CWBorderPixel, &attributes);
        canvas_ = XCreatePixmap(display_, magnifier_, size_.width(), size_.height(), DefaultDepth(display_, screen_));
        gc_ = XCreateGC(display_, canvas_, 0, nullptr);
        surface_ = cairo_xlib_surface_create(display_, canvas_, DefaultVisual(display_, screen_), size_.width(),
                                             size_.height());
        cairo_ = cairo_create(surface_);
        follow_pointer();
        XMapRaised(display_, magnifier_);
        XFlush(display_);
        on_selected_ = std::move(on_selected);
        pressed_button_ = 0;
    }

private:
    // Takes the desktop's scale and font for this opening and sizes the
    // readout to hold a colour code in that font.
    void prepare_readout() {
        size_ = LoupeSize{};
        size_.scale = desktop_scale();
        size_.cell = kCellSize * size_.scale;
        size_.zoom = kCells * size_.cell;
        PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
        pango_cairo_context_set_resolution(context, kLogicalDpi * size_.scale);
        text_ = pango_layout_new(context);
        g_object_unref(context);  // the layout keeps it
        PangoFontDescription* font = desktop_font();
        pango_layout_set_font_description(text_, font);
        pango_font_description_free(font);
        pango_layout_set_text(text_, "#000000", -1);
        int text_width = 0, text_height = 0;
        pango_layout_get_pixel_size(text_, &text_width, &text_height);
        size_.readout = text_height + 2 * kReadoutPadding * size_.scale;
    }

    bool grab_keyboard() {
        keyboard_grabbed_ =
            XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        return keyboard_grabbed_;
    }

    // Another client may hold the keyboard when the loupe opens: the global
    // shortcut's grab lasts until its keys are up, and a quick Escape may come
    // before the loupe has the keyboard. So the loupe also reads raw key
    // events, which reach every client that asks, grab or not: Escape is heard
    // either way, and a key going up is the moment to try the grab again.
    void watch_raw_keys(bool on) {
        if (xinput_opcode_ < 0 || watching_raw_keys_ == on) return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (on) {
            XISetMask(bits, XI_RawKeyPress);
            XISetMask(bits, XI_RawKeyRelease);
        }
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(display_, root_, &mask, 1);
        watching_raw_keys_ = on;
    }

    void on_raw_key(XEvent& event) {
        if (!XGetEventData(display_, &event.xcookie)) return;
        const int type = event.xcookie.evtype;
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        const KeySym symbol = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(raw->detail), 0, 0);
        XFreeEventData(display_, &event.xcookie);
        if (type == XI_RawKeyPress && symbol == XK_Escape) {
            finish(std::nullopt);
        } else if (type == XI_RawKeyRelease && !keyboard_grabbed_) {
            grab_keyboard();
        }
    }

    void on_event(XEvent& event) {
        if (!on_selected_) return;
        switch (event.type) {
            case MotionNotify:
                // Only the newest position matters.
                while (XCheckTypedEvent(display_, MotionNotify, &event)) {
                }
                pointer_x_ = event.xmotion.x_root;
                pointer_y_ = event.xmotion.y_root;
                follow_pointer();
                break;
            case ButtonPress:
                if (event.xbutton.button == Button1 || event.xbutton.button == Button3) {
                    pressed_button_ = event.xbutton.button;
                }
                break;
            case ButtonRelease:
                // Acting on the release keeps both halves of the click away
                // from the window under the pointer.
                if (event.xbutton.button != pressed_button_) break;
                if (pressed_button_ == Button1) {
                    finish(read_pixel(event.xbutton.x_root, event.xbutton.y_root));
                } else {
                    finish(std::nullopt);
                }
                break;
            case KeyPress:
                on_key(event.xkey);
                break;
            case GenericEvent:
                if (event.xcookie.extension == xinput_opcode_) on_raw_key(event);
                break;
            default:
                break;
        }
    }

    // Keys reach the loupe while it holds the keyboard: the arrows move the
    // pointer by a pixel (by ten with Shift), Enter or Space picks the pixel
    // under it, Escape cancels.
    void on_key(XKeyEvent& key) {
        const int step = (key.state & ShiftMask) != 0 ? kShiftKeyStep : kKeyStep;
        switch (XLookupKeysym(&key, 0)) {
            case XK_Escape:
                finish(std::nullopt);
                break;
            case XK_Return:
            case XK_KP_Enter:
            case XK_space:
                finish(read_pixel(pointer_x_, pointer_y_));
                break;
            case XK_Left:
            case XK_KP_Left:
                move_pointer_by(-step, 0);
                break;
            case XK_Right:
            case XK_KP_Right:
                move_pointer_by(step, 0);
                break;
            case XK_Up:
            case XK_KP_Up:
                move_pointer_by(0, -step);
                break;
            case XK_Down:
            case XK_KP_Down:
                move_pointer_by(0, step);
                break;
            default:
                break;
        }
    }

    // Moves the pointer, kept on the screen; the magnifier follows at once.
    void move_pointer_by(int dx, int dy) {
        pointer_x_ = std::clamp(pointer_x_ + dx, 0, DisplayWidth(display_, screen_) - 1);
        pointer_y_ = std::clamp(pointer_y_ + dy, 0, DisplayHeight(display_, screen_) - 1);
        XWarpPointer(display_, None, root_, 0, 0, 0, 0, pointer_x_, pointer_y_);
        follow_pointer();
        XFlush(display_);
    }

    std::optional<SampledColor> read_pixel(int x, int y) {
        XImage* image = XGetImage(display_, root_, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return std::nullopt;
        unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return color_of_pixel(pixel, masks_);
    }

    // Moves the magnifier beside the pointer, on the screen, and redraws it.
    void follow_pointer() {
        int width = DisplayWidth(display_, screen_);
        int height = DisplayHeight(display_, screen_);
        const int gap = kPointerGap * size_.scale;
        // The outer size, the border on both sides included.
        const int outer_width = size_.width() + 2 * size_.scale;
        const int outer_height = size_.height() + 2 * size_.scale;
        int x = pointer_x_ + gap;
        if (x + outer_width > width) x = pointer_x_ - gap - outer_width;
        int y = pointer_y_ + gap;
        if (y + outer_height > height) y = pointer_y_ - gap - outer_height;
        XMoveWindow(display_, magnifier_, std::max(x, 0), std::max(y, 0));
        draw();
    }

    void draw() {
        unsigned long black = BlackPixel(display_, screen_);
        unsigned long white = WhitePixel(display_, screen_);
        const int cell = size_.cell;
        XSetForeground(display_, gc_, black);
        XFillRectangle(display_, canvas_, gc_, 0, 0, size_.width(), size_.height());

        // The screen pixels around the pointer, clipped to the screen; cells
        // beyond its edge stay black.
        int half = kCells / 2;
        int left = std::max(pointer_x_ - half, 0);
        int top = std::max(pointer_y_ - half, 0);
        int right = std::min(pointer_x_ + half + 1, DisplayWidth(display_, screen_));
        int bottom = std::min(pointer_y_ + half + 1, DisplayHeight(display_, screen_));
        std::optional<unsigned long> centre;
        if (right > left && bottom > top) {
            XImage* image = XGetImage(display_, root_, left, top, right - left, bottom - top, AllPlanes, ZPixmap);
            if (image != nullptr) {
                for (int y = top; y < bottom; ++y) {
                    for (int x = left; x < right; ++x) {
                        unsigned long pixel = XGetPixel(image, x - left, y - top);
                        if (x == pointer_x_ && y == pointer_y_) centre = pixel;
                        XSetForeground(display_, gc_, pixel);
                        XFillRectangle(display_, canvas_, gc_, (x - pointer_x_ + half) * cell,
                                       (y - pointer_y_ + half) * cell, cell, cell);
                    }
                }
                XDestroyImage(image);
            }
        }
        // The pixel a click would pick, outlined in black, then white, each
        // ring one logical pixel wide.
        const int middle = half * cell;
        for (int ring = 0; ring < 2 * size_.scale; ++ring) {
            XSetForeground(display_, gc_, ring < size_.scale ? black : white);
            XDrawRectangle(display_, canvas_, gc_, middle - 1 - ring, middle - 1 - ring, cell + 1 + 2 * ring,
                           cell + 1 + 2 * ring);
        }
        if (centre) draw_readout(*centre);
        cairo_surface_flush(surface_);
        XSetWindowBackgroundPixmap(display_, magnifier_, canvas_);
        XClearWindow(display_, magnifier_);
    }

    // The colour's code below the magnified square, in the desktop's font.
    void draw_readout(unsigned long pixel) {
        char code[8];
        std::snprintf(code, sizeof code, "#%02X%02X%02X", channel_byte(pixel, masks_.red),
                      channel_byte(pixel, masks_.green), channel_byte(pixel, masks_.blue));
        // Xlib drew on the pixmap behind cairo's back.
        cairo_surface_mark_dirty(surface_);
        pango_cairo_update_layout(cairo_, text_);
        pango_layout_set_text(text_, code, -1);
        int text_width = 0, text_height = 0;
        pango_layout_get_pixel_size(text_, &text_width, &text_height);
        cairo_set_source_rgb(cairo_, 1, 1, 1);
        cairo_move_to(cairo_, kReadoutPadding * size_.scale, size_.zoom + (size_.readout - text_height) / 2.0);
        pango_cairo_show_layout(cairo_, text_);
    }

    // Lets go of pointer and keyboard and removes the magnifier.
    void close_loupe() {
        watch_raw_keys(false);
        if (keyboard_grabbed_) XUngrabKeyboard(display_, CurrentTime);
        keyboard_grabbed_ = false;
        XUngrabPointer(display_, CurrentTime);
        g_object_unref(text_);
        cairo_destroy(cairo_);
        cairo_surface_destroy(surface_);
        XFreeGC(display_, gc_);
        XFreePixmap(display_, canvas_);
        XDestroyWindow(display_, magnifier_);
        XSync(display_, False);
    }

    // Closes the loupe, then hands over the outcome; this object may be gone
    // once the callback has run.
    void finish(std::optional<SampledColor> picked) {
        close_loupe();
        ColorSampler::OnSelected on_selected = std::move(on_selected_);
        on_selected_ = nullptr;
        on_selected(picked);
    }

    Display* display_;
    int xinput_opcode_;
    int screen_;
    Window root_;
    PixelMasks masks_;
    Cursor cursor_;
    X11EventSource events_;

    // Set while the loupe is open.
    ColorSampler::OnSelected on_selected_;
    Window magnifier_ = None;
    Pixmap canvas_ = None;
    GC gc_ = nullptr;
    LoupeSize size_;
    PangoLayout* text_ = nullptr;          // the readout's text in the desktop's font
    cairo_surface_t* surface_ = nullptr;  // the canvas, for that text
    cairo_t* cairo_ = nullptr;
    int pointer_x_ = 0;
    int pointer_y_ = 0;
    unsigned pressed_button_ = 0;
    bool keyboard_grabbed_ = false;
    bool watching_raw_keys_ = false;
};

}  // namespace

SampledColor color_of_pixel(unsigned long pixel, const PixelMasks& masks) {
    return SampledColor{channel_byte(pixel, masks.red) / 255.0, channel_byte(pixel, masks.green) / 255.0,
                        channel_byte(pixel, masks.blue) / 255.0};
}

Result<std::unique_ptr<X11Loupe>> open_x11_loupe() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return fail("no X display to pick a colour from");
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    if (visual->c_class != TrueColor) {
        XCloseDisplay(display);
        return fail("the screen's colours are not TrueColor");
    }
    PixelMasks masks{visual->red_mask, visual->green_mask, visual->blue_mask};
    // Raw key events need XInput 2.1; without it the loupe only hears keys
    // while it holds the keyboard.
    int xinput_opcode = -1;
    int first_event, first_error, major = 2, minor = 1;
    if (!XQueryExtension(display, "XInputExtension", &xinput_opcode, &first_event, &first_error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        xinput_opcode = -1;
    }
    return std::unique_ptr<X11Loupe>(std::make_unique<X11LoupeImpl>(display, masks, xinput_opcode));
}

}  // namespace zivq::platform
