// zivq-fake-input: pointer and keyboard input for tests on KWin, through its
// org_kde_kwin_fake_input protocol (offered to every client only when KWin
// runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1).
//
// Usage: zivq-fake-input COMMAND... (connects to $WAYLAND_DISPLAY)
//   move X Y          pointer to X,Y in compositor coordinates
//   click [BUTTON]    press and release left (default), right or middle
//   down [BUTTON]     press only
//   up [BUTTON]       release only
//   key COMBO         press the keys of e.g. alt+shift+c in order, release in reverse
//   keydown KEY       press one key
//   keyup KEY         release one key
//   sleep MS          wait (after what came before has reached KWin)
// Each command reaches KWin before the next one starts; exit status 0 once
// all did, 1 when KWin does not offer the protocol, 2 on a usage error.
#define _POSIX_C_SOURCE 200809L

#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input* fake_input;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
    }
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

struct named_code {
    const char* name;
    unsigned code;
};

static const struct named_code named_keys[] = {
    {"alt", KEY_LEFTALT},       {"shift", KEY_LEFTSHIFT},   {"ctrl", KEY_LEFTCTRL},
    {"control", KEY_LEFTCTRL},  {"super", KEY_LEFTMETA},    {"meta", KEY_LEFTMETA},
    {"escape", KEY_ESC},        {"esc", KEY_ESC},           {"enter", KEY_ENTER},
    {"return", KEY_ENTER},      {"space", KEY_SPACE},       {"tab", KEY_TAB},
    {"backspace", KEY_BACKSPACE}, {"delete", KEY_DELETE},   {"up", KEY_UP},
    {"down", KEY_DOWN},         {"left", KEY_LEFT},         {"right", KEY_RIGHT},
    {"home", KEY_HOME},         {"end", KEY_END},
};

// Evdev codes of the letters a..z and the digits 1..9, 0 in keyboard order.
static const unsigned letter_keys[26] = {
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
};
static const unsigned digit_keys[10] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};

// The evdev code of a key name, or 0 when it names no key we know.
static unsigned key_code(const char* name) {
    if (strlen(name) == 1 && name[0] >= 'a' && name[0] <= 'z') return letter_keys[name[0] - 'a'];
    if (strlen(name) == 1 && name[0] >= 'A' && name[0] <= 'Z') return letter_keys[name[0] - 'A'];
    if (strlen(name) == 1 && name[0] >= '0' && name[0] <= '9') return digit_keys[name[0] - '0'];
    if ((name[0] == 'f' || name[0] == 'F') && name[1] >= '1' && name[1] <= '9') {
        int number = atoi(name + 1);
        if (number >= 1 && number <= 10) return KEY_F1 + (unsigned)(number - 1);
        if (number == 11) return KEY_F11;
        if (number == 12) return KEY_F12;
    }
    for (size_t i = 0; i < sizeof named_keys / sizeof named_keys[0]; ++i) {
        if (strcasecmp(name, named_keys[i].name) == 0) return named_keys[i].code;
    }
    return 0;
}

static unsigned button_code(const char* name) {
    if (name == NULL || strcmp(name, "left") == 0) return BTN_LEFT;
    if (strcmp(name, "right") == 0) return BTN_RIGHT;
    if (strcmp(name, "middle") == 0) return BTN_MIDDLE;
    return 0;
}

static int usage(const char* problem) {
    fprintf(stderr, "zivq-fake-input: %s\n", problem);
    return 2;
}

// Waits until KWin has handled every request sent so far.
static int flush(struct wl_display* display) {
    if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "zivq-fake-input: lost the connection to the compositor\n");
        return 0;
    }
    return 1;
}

static void send_key(unsigned code, int pressed) {
    org_kde_kwin_fake_input_keyboard_key(fake_input, code,
                                         pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

// Presses the keys of "a+b+c" in order and releases them in reverse.
static int send_combo(const char* combo) {
    unsigned codes[8];
    size_t count = 0;
    char* copy = strdup(combo);
    for (char* part = strtok(copy, "+"); part != NULL; part = strtok(NULL, "+")) {
        unsigned code = key_code(part);
        if (code == 0 || count == sizeof codes / sizeof codes[0]) {
            free(copy);
            return 0;
        }
        codes[count++] = code;
    }
    free(copy);
    if (count == 0) return 0;
    for (size_t i = 0; i < count; ++i) send_key(codes[i], 1);
    for (size_t i = count; i-- > 0;) send_key(codes[i], 0);
    return 1;
}

static int is_button(const char* word) { return word != NULL && button_code(word) != 0; }

int main(int argc, char** argv) {
    if (argc < 2) return usage("no command; see the comment at the top of fake_input.c");
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "zivq-fake-input: cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (fake_input == NULL) {
        fprintf(stderr,
                "zivq-fake-input: the compositor offers no org_kde_kwin_fake_input version 4 "
                "(KWin without KWIN_WAYLAND_NO_PERMISSION_CHECKS=1?)\n");
        wl_display_disconnect(display);
        return 1;
    }
    // KWin ignores the device's events until it has asked to be trusted.
    org_kde_kwin_fake_input_authenticate(fake_input, "zivq-fake-input", "end-to-end tests");

    int status = 0;
    for (int i = 1; i < argc && status == 0; ++i) {
        const char* command = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(command, "move") == 0) {
            if (i + 2 >= argc) {
                status = usage("move needs X and Y");
                break;
            }
            double x = strtod(argv[i + 1], NULL), y = strtod(argv[i + 2], NULL);
            org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_double(x),
                                                            wl_fixed_from_double(y));
            i += 2;
        } else if (strcmp(command, "click") == 0 || strcmp(command, "down") == 0 || strcmp(command, "up") == 0) {
            unsigned button = button_code(is_button(next) ? next : NULL);
            if (is_button(next)) ++i;
            if (strcmp(command, "up") != 0) {
                org_kde_kwin_fake_input_button(fake_input, button, WL_POINTER_BUTTON_STATE_PRESSED);
            }
            if (strcmp(command, "down") != 0) {
                org_kde_kwin_fake_input_button(fake_input, button, WL_POINTER_BUTTON_STATE_RELEASED);
            }
        } else if (strcmp(command, "key") == 0) {
            if (next == NULL || !send_combo(next)) {
                status = usage("key needs a combination of known keys, e.g. alt+shift+c");
                break;
            }
            ++i;
        } else if (strcmp(command, "keydown") == 0 || strcmp(command, "keyup") == 0) {
            unsigned code = next != NULL ? key_code(next) : 0;
            if (code == 0) {
                status = usage("keydown and keyup need one known key");
                break;
            }
            send_key(code, strcmp(command, "keydown") == 0);
            ++i;
        } else if (strcmp(command, "sleep") == 0) {
            if (next == NULL) {
                status = usage("sleep needs milliseconds");
                break;
            }
            if (!flush(display)) {
                status = 1;
                break;
            }
            long ms = strtol(next, NULL, 10);
            struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
            nanosleep(&pause, NULL);
            ++i;
        } else {
            fprintf(stderr, "zivq-fake-input: unknown command \"%s\"\n", command);
            status = 2;
            break;
        }
        if (status == 0 && !flush(display)) status = 1;
    }
    org_kde_kwin_fake_input_destroy(fake_input);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return status;
}
