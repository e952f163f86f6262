// Runs the real shell with a test page and reports what happened on stdout,
// one line per observation, for test_desktop_shell. GTK and GApplication are
// per process, so each scenario is a process of its own.
//
// Usage: zivq-shell-driver <bridge|setup-fails|quit> <application id>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "shell/builder.hpp"
#include "test_page.hpp"

namespace {

using namespace zivq;
using nlohmann::json;

// Set at the start of main; the worker's run_on_main report compares against it.
std::thread::id main_thread;

// One whole line at a time, flushed: the test reads line by line, and the
// worker threads write too.
void say(const std::string& line) {
    // The line and its newline go out in a single fwrite under a static mutex, followed by a
    // flush, so lines from worker threads never interleave and each reaches the test as soon as it
    // is said.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

GtkWindow* main_gtk_window() {
    GList* windows = gtk_application_get_windows(GTK_APPLICATION(g_application_get_default()));
    // The first window the application lists, or null when it has none; the report, resize and
    // reopen steps treat it as the main window.
    return windows == nullptr ? nullptr : GTK_WINDOW(windows->data);
}

shell::AppContext test_context(const std::string& identifier) {
    shell::AppContext context;
    context.identity = {"Shell Test", "9.8.7", identifier};
    shell::WindowConfig window;
    window.title = "Shell Test";
    window.width = 380;
    window.height = 560;
    // The minimum of 340 by 420 is what the 200 by 200 resize in on_stdin falls below.
    window.min_width = 340;
    window.min_height = 420;
    context.windows.push_back(window);
    context.default_icon = config::default_icon();
    context.permissions = config::permission_table();
    context.assets = testing::shell_test_page();
    return context;
}

// The program commands of the test page.
bool handle_command(shell::Invoke& call) {
    // Returns true for the commands below and false for any other name.
    if (call.command == "echo") {
        call.respond(call.args.dump());
    } else if (call.command == "fail") {
        call.respond(fail("deliberate failure"));
    } else if (call.command == "emit_from_worker") {
        bool ran_at_once = false;
        (void)call.app->run_on_main([&] { ran_at_once = true; });
        say("run-on-main-from-main " + std::string(ran_at_once ? "immediate" : "deferred"));
        // A copy of the handle keeps the app reachable from the detached worker after this handler
        // has returned.
        shell::AppHandle app = call.app;
        std::thread([app] {
            // Posts to the main thread from the worker; the posted work reports which thread it
            // ran on.
            Status posted = app->run_on_main([] {
                say("run-on-main-from-worker " +
                    std::string(std::this_thread::get_id() == main_thread ? "main" : "other"));
            });
            // The payload holds an escaped quote and a closing script tag inside a string value.
            Status emitted = app->emit("state-changed", R"({"from":"worker","n":42,"text":"a\"b</script>"})");
            say("worker posted=" + std::to_string(posted.ok()) + " emitted=" + std::to_string(emitted.ok()));
        }).detach();
        // Answered at once, while the worker may still be running.
        call.respond(std::string("null"));
    } else if (call.command == "answer_twice") {
        call.respond(std::string("1"));
        call.respond(std::string("2"));
    } else if (call.command == "answer_from_worker") {
        // respond and args are copied into the thread, which replies after the handler has
        // returned.
        std::thread([respond = call.respond, args = call.args] { respond(args.dump()); }).detach();
    } else if (call.command == "open") {
        Status opened = call.app->open_url(call.args.value("url", ""));
        call.respond(opened ? shell::Reply(std::string("null")) : shell::Reply(fail(opened.error())));
    } else if (call.command == "copy") {
        // respond is copied into the completion, since write_clipboard may give its outcome after
        // this handler has returned.
        call.app->write_clipboard(call.args.value("text", ""), [respond = call.respond](Status copied) {
            respond(copied ? shell::Reply(std::string("null")) : shell::Reply(fail(copied.error())));
        });
    } else if (call.command == "report") {
        // Prints the page's arguments, the main window's size and screen origin, then "ready".
        GtkWindow* window = main_gtk_window();
        int width = 0, height = 0, x = 0, y = 0;
        gtk_window_get_size(window, &width, &height);
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
        say("page " + call.args.dump());
        say("window " + json{{"width", width}, {"height", height}, {"x", x}, {"y", y}}.dump());
        say("ready");
        call.respond(std::string("null"));
    } else {
        return false;
    }
    return true;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer) {
    // Disconnects itself first, so only the first configure event after the resize is reported.
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_configure), nullptr);
    say("resized " + std::to_string(event->width) + "x" + std::to_string(event->height));
    // Then a close request, which the window-event closure turns into hiding.
    gtk_window_close(GTK_WINDOW(widget));
    // Deferred to idle so the check runs after the close request has been handled, when the
    // window-event hook has hidden the window and prevented the close; the line shows whether the
    // window survived and whether it is still visible.
    g_idle_add(
        [](gpointer) -> gboolean {
            GtkWindow* window = main_gtk_window();
            say("after-close exists=" + std::to_string(window != nullptr) +
                " visible=" + std::to_string(window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window))));
            say("waiting-for-reopen");
            return G_SOURCE_REMOVE;
        },
        nullptr);
    // FALSE lets other configure handlers run too.
    return FALSE;
}

// The test writes "continue" once it has looked at the window.
gboolean on_stdin(gint fd, GIOCondition, gpointer) {
    char buffer[64];
    ssize_t got = read(fd, buffer, sizeof buffer);
    // End of input or a read error removes the watch; any bytes read count, whatever they say.
    if (got <= 0) return G_SOURCE_REMOVE;
    GtkWindow* window = main_gtk_window();
    // Each read connects a fresh one-shot on_configure before resizing.
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
    gtk_window_resize(window, 200, 200);  // below the minimum
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 for bad usage, 3 when the shell cannot be built.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <bridge|setup-fails|quit> <application id>\n", argv[0]);
        return 2;
    }
    main_thread = std::this_thread::get_id();
    std::string mode = argv[1];

    shell::Builder builder;
    builder.clipboard()
        .opener()
        .global_shortcut([](const shell::AppHandle&, const std::string& accelerator,
                            platform::ShortcutState state) {
            say("shortcut " + accelerator + (state == platform::ShortcutState::Pressed ? " pressed" : " released"));
        })
        .setup([mode](const shell::AppHandle& app) -> Status {
            // Reports whether the main window already exists when setup runs.
            say("setup window-exists=" + std::to_string(app->window("main") != nullptr));
            // In setup-fails mode, setup returns its error before any tray is added.
            if (mode == "setup-fails") return fail("deliberate setup failure");
            shell::TrayIconSpec tray{"main", "Shell Test", {}, config::default_icon(), true, nullptr};
            // An item, a separator, and an item whose accelerator text ends in "+" with no key;
            // the tray line reports how add_tray_icon takes it.
            tray.menu = {{shell::MenuEntry::Kind::Item, "pick", "Pick", "Alt+Shift+C"},
                         {shell::MenuEntry::Kind::Separator, "", "", ""},
                         {shell::MenuEntry::Kind::Item, "odd", "Odd accelerator", "Nonsense+"}};
            Status tray_added = app->add_tray_icon(std::move(tray));
            say("tray " + (tray_added ? std::string("ok") : tray_added.error()));
            // Only quit mode registers a shortcut, and its outcome is printed whenever it arrives.
            if (mode == "quit") {
                app->register_shortcut("Alt+Shift+F9", [](const shell::AppHandle&, const Status& registered) {
                    say("shortcut-registered " + (registered ? std::string("ok") : registered.error()));
                });
            }
            return success();
        })
        .on_window_event([](shell::Window& window, shell::WindowEvent& event) {
            if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
            say("close-requested " + window.label());
            (void)window.hide();
            // Hiding plus prevent_close turns a close into a hide, which on_configure's idle check
            // then reports.
            event.prevent_close();
        })
        .invoke_handler(handle_command);

    auto built = builder.build(test_context(argv[2]));
    if (!built) {
        std::fprintf(stderr, "error while building the shell test: %s\n", built.error().c_str());
        return 3;
    }
    // Watches stdin on the main loop for the test's go-ahead.
    g_unix_fd_add(0, G_IO_IN, on_stdin, nullptr);
    shell::AppHandle last_handle;
    int code = built.value()->run([&last_handle](const shell::AppHandle& app, shell::AppEvent event) {
        // Kept so the handle can still be used after run returns.
        last_handle = app;
        if (event == shell::AppEvent::Reopen) {
            GtkWindow* window = main_gtk_window();
            // The web view is the window's single child; its URI is printed, or "(none)" when
            // there is no window or no URI.
            const char* uri =
                window ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)))) : nullptr;
            say("uri " + std::string(uri ? uri : "(none)"));
            say("reopen");
            // Asks the app to exit with code 7.
            app->exit(7);
        } else if (event == shell::AppEvent::ExitRequested) {
            say("exit-requested");
        }
    });
    // Posts work once the loop is over and prints whether run_on_main accepted it, or its error.
    if (last_handle) {
        Status late = last_handle->run_on_main([] { say("ran after the loop"); });
        say("run-on-main-after-loop " + (late ? std::string("ok") : late.error()));
    }
    say("exit " + std::to_string(code));
    return code;
}
