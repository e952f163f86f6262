// zivq-copy-types: another program's copy that offers many types, as office
// suites and browsers make. Sets the clipboard of the first seat through the
// data-control protocol, so no window or focus is needed, offering COUNT
// types whose names are LENGTH bytes long, and serves TEXT for each of them
// until another client takes the clipboard over.
//
// Usage: zivq-copy-types COUNT LENGTH TEXT (connects to $WAYLAND_DISPLAY)
// Prints "set" on standard output once the compositor has the selection;
// exit status 0 when replaced, 1 when the compositor offers no data-control
// or the connection fails, 2 on a usage error.
#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "data-control-client-protocol.h"

static struct zwlr_data_control_manager_v1* manager;
static struct wl_seat* seat;
static const char* text;
static int replaced;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1);
    else if (strcmp(interface, wl_seat_interface.name) == 0 && seat == NULL)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static void on_send(void* data, struct zwlr_data_control_source_v1* source, const char* mime_type, int32_t fd) {
    (void)data;
    (void)source;
    (void)mime_type;
    size_t length = strlen(text), written = 0;
    while (written < length) {
        ssize_t count = write(fd, text + written, length - written);
        if (count <= 0) break;
        written += (size_t)count;
    }
    close(fd);
}

static void on_cancelled(void* data, struct zwlr_data_control_source_v1* source) {
    (void)data;
    zwlr_data_control_source_v1_destroy(source);
    replaced = 1;
}

static const struct zwlr_data_control_source_v1_listener source_listener = {on_send, on_cancelled};

int main(int argc, char** argv) {
    if (argc != 4 || atoi(argv[1]) <= 0 || atoi(argv[2]) < 16) {
        fprintf(stderr, "usage: %s COUNT LENGTH TEXT (LENGTH at least 16)\n", argv[0]);
        return 2;
    }
    int count = atoi(argv[1]);
    size_t length = (size_t)atoi(argv[2]);
    text = argv[3];
    signal(SIGPIPE, SIG_IGN);

    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (manager == NULL || seat == NULL) {
        fprintf(stderr, "the compositor offers no data-control manager or no seat\n");
        return 1;
    }

    struct zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
    struct zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager);
    zwlr_data_control_source_v1_add_listener(source, &source_listener, NULL);
    char* type = malloc(length + 1);
    for (int index = 0; index < count; ++index) {
        int prefix = snprintf(type, length + 1, "application/x-zivq-test-%03d-", index);
        memset(type + prefix, 'x', length - (size_t)prefix);
        type[length] = '\0';
        zwlr_data_control_source_v1_offer(source, type);
    }
    free(type);
    zwlr_data_control_device_v1_set_selection(device, source);
    if (wl_display_roundtrip(display) < 0) return 1;
    printf("set\n");
    fflush(stdout);
    while (!replaced && wl_display_dispatch(display) >= 0) {
    }
    return replaced ? 0 : 1;
}
