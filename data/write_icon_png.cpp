// Writes the program's built-in icon as PNG files for the desktop's launcher.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/app_config.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SIZE OUTPUT.png\n", argv[0]);
        return 2;
    }
    const int size = std::atoi(argv[1]);
    const zivq::shell::Icon icon = zivq::config::default_icon();
    GdkPixbuf* source = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    // Nearest-neighbour keeps the pixel art crisp when it is enlarged.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_NEAREST);
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(scaled, argv[2], "png", &error, nullptr);
    if (!saved) std::fprintf(stderr, "could not write %s: %s\n", argv[2], error->message);
    g_clear_error(&error);
    g_object_unref(scaled);
    g_object_unref(source);
    return saved ? 0 : 1;
}
