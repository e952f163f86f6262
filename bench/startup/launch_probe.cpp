// Starts a program and times, from the moment before it is started:
//   mapped   its first normal top-level window is mapped (MapNotify on the
//            root window: an event, not a poll),
//   painted  the page's pick button is drawn (accent pixels in the window),
//   view     the page has drawn the view it was sent (the current format's
//            button below the pick button is filled with the accent colour).
// The two page marks are polled by reading the top of the window through
// shared memory (MIT-SHM) at a fixed interval (2 ms by default); the reads'
// own time is reported too. Prints one JSON line, then waits for the program to
// end (whoever runs this ends it after reading its memory).
//
// Usage: launch-probe [--interval-ms N] [--timeout-s N] -- PROGRAM [ARG...]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The accent colour of the page's filled buttons, light and dark scheme.
constexpr unsigned kAccents[][3] = {{0x5B, 0x4B, 0xFF}, {0x82, 0x75, 0xFF}};
constexpr int kTolerance = 2;
// Rows read from the top of the window: the header with both marks.
constexpr int kRows = 160;
// The pick button fills about 15 000 pixels; the format button about 700.
constexpr int kPaintedPixels = 1000;
constexpr int kViewPixels = 300;

double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool is_accent(unsigned r, unsigned g, unsigned b) {
    for (const auto& a : kAccents)
        if (std::abs(int(r) - int(a[0])) <= kTolerance && std::abs(int(g) - int(a[1])) <= kTolerance &&
            std::abs(int(b) - int(a[2])) <= kTolerance)
            return true;
    return false;
}

struct Marks {
    bool painted = false;
    bool view = false;
};

// Accent pixels per row; the pick button is the first run of rows with many,
// the view mark counts accent pixels in the rows below that run.
Marks read_marks(XImage* image) {
    std::vector<int> per_row(image->height, 0);
    const bool fast = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
                      image->green_mask == 0xff00 && image->blue_mask == 0xff && image->byte_order == LSBFirst;
    for (int y = 0; y < image->height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(image->data + y * image->bytes_per_line);
        for (int x = 0; x < image->width; ++x) {
            unsigned r, g, b;
            if (fast) {
                b = row[4 * x], g = row[4 * x + 1], r = row[4 * x + 2];
            } else {
                unsigned long pixel = XGetPixel(image, x, y);
                r = (pixel & image->red_mask) >> 16, g = (pixel & image->green_mask) >> 8, b = pixel & image->blue_mask;
            }
            if (is_accent(r, g, b)) ++per_row[y];
        }
    }
    Marks marks;
    int total = 0, y = 0;
    while (y < image->height && per_row[y] < 100) ++y;  // above the pick button
    while (y < image->height && per_row[y] >= 100) total += per_row[y++];
    marks.painted = total >= kPaintedPixels;
    if (!marks.painted) return marks;
    int below = 0;
    for (; y < image->height; ++y) below += per_row[y];
    marks.view = below >= kViewPixels;
    return marks;
}

long window_pid(Display* display, Window window) {
    static Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && count == 1 && format == 32)
        pid = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return pid;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

void fail(pid_t child, const char* what, double t0) {
    std::printf("{\"error\": \"%s\", \"after_ms\": %.1f}\n", what, now_ms() - t0);
    std::fflush(stdout);
    if (child > 0) kill(child, SIGTERM);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    double interval_ms = 2;
    double timeout_s = 30;
    int first = 1;
    for (; first < argc; ++first) {
        std::string arg = argv[first];
        if (arg == "--interval-ms" && first + 1 < argc) interval_ms = std::atof(argv[++first]);
        else if (arg == "--timeout-s" && first + 1 < argc) timeout_s = std::atof(argv[++first]);
        else if (arg == "--") { ++first; break; }
        else { std::fprintf(stderr, "usage: launch-probe [--interval-ms N] [--timeout-s N] -- PROGRAM [ARG...]\n"); return 2; }
    }
    if (first >= argc) { std::fprintf(stderr, "no program given\n"); return 2; }

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) { std::fprintf(stderr, "cannot open the X display\n"); return 2; }
    XSetErrorHandler(ignore_x_errors);  // a window may go away between event and read
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    pid_t child = -1;
    const double t0 = now_ms();
    if (posix_spawnp(&child, argv[first], nullptr, nullptr, argv + first, environ) != 0) fail(-1, "spawn failed", t0);
    const double deadline = t0 + timeout_s * 1e3;

    // Mapped: wait on the connection for the MapNotify of the program's window.
    Window window = 0;
    double mapped = 0;
    while (window == 0) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify || event.xmap.override_redirect) continue;
            const double at = now_ms();
            if (window_pid(display, event.xmap.window) != child) continue;
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, event.xmap.window, &attributes) || attributes.width < 100 ||
                attributes.height < 100)
                continue;
            window = event.xmap.window, mapped = at - t0;
            break;
        }
        if (window != 0) break;
        if (waitpid(child, nullptr, WNOHANG) == child) fail(-1, "the program ended before its window was mapped", t0);
        if (now_ms() > deadline) fail(child, "no window was mapped in time", t0);
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 10);
    }

    // Painted and view: read the top of the window at a fixed interval.
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) fail(child, "the window went away", t0);
    if (!XShmQueryExtension(display)) fail(child, "the X server has no MIT-SHM", t0);
    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(display, attributes.visual, attributes.depth, ZPixmap, nullptr, &segment,
                                    attributes.width, std::min(kRows, attributes.height));
    segment.shmid = shmget(IPC_PRIVATE, image->bytes_per_line * image->height, IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    XShmAttach(display, &segment);
    XSync(display, False);
    shmctl(segment.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    double painted = 0, view = 0;
    std::vector<double> reads;
    double next = now_ms();
    while (view == 0) {
        const double at = now_ms();
        if (XShmGetImage(display, window, image, 0, 0, AllPlanes)) {
            Marks marks = read_marks(image);
            if (marks.painted && painted == 0) painted = at - t0;
            if (marks.view) view = at - t0;
        }
        reads.push_back(now_ms() - at);
        if (view != 0) break;
        if (waitpid(child, nullptr, WNOHANG) == child) fail(-1, "the program ended before the page was drawn", t0);
        if (now_ms() > deadline) fail(child, "the page was not drawn in time", t0);
        next += interval_ms;
        const double wait = next - now_ms();
        if (wait > 0) {
            timespec ts{static_cast<time_t>(wait / 1e3), static_cast<long>(std::fmod(wait, 1e3) * 1e6)};
            nanosleep(&ts, nullptr);
        } else {
            next = now_ms();
        }
    }
    std::sort(reads.begin(), reads.end());
    // The view mark implies the painted one; a view drawn in the same frame counts for both.
    if (painted == 0) painted = view;
    std::printf(
        "{\"pid\": %d, \"t0_monotonic_ms\": %.2f, \"mapped_ms\": %.2f, \"painted_ms\": %.2f, \"view_ms\": %.2f, \"reads\": %zu, "
        "\"read_ms_median\": %.3f, \"read_ms_max\": %.3f}\n",
        child, t0, mapped, painted, view, reads.size(), reads[reads.size() / 2], reads.back());
    std::fflush(stdout);
    XShmDetach(display, &segment);
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    XCloseDisplay(display);
    int status = 0;
    waitpid(child, &status, 0);
    return 0;
}
