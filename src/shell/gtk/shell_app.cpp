/*
 * GtkShell runs the application on a GTK main loop: it owns the GtkApplication, one ephemeral
 * WebKit context shared by every window, and a list of WebViewEntry records, one per created
 * window. Each web view receives the bridge script carrying a per-run random key and talks to the
 * shell over one script message channel. handle_message checks the page's URL, the message shape
 * and the key. It then either runs a built-in command after an access check, or hands an Invoke to
 * the app's command handler, whose reply may arrive on any thread and is routed to the main thread
 * through PendingReply. Events flow the other way, from deliver_event to each entry's listeners as
 * asynchronous JavaScript calls. GTK and WebKit are touched only on the main thread, so public
 * methods either refuse other threads or post work there through run_on_main, and posted work
 * holds a weak pointer so it does nothing once the shell is gone.
 */
#include "shell/gtk/shell_app.hpp"

#include <glib-unix.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/linux_services.hpp"
#include "shell/data_dir.hpp"
#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/builtin_commands.hpp"
#include "shell/gtk/main_thread.hpp"

namespace zivq::shell::gtk {
namespace {

using nlohmann::json;

// The script message channel name; the handler registration and the signal detail in create_window
// both use it, so they must agree.
constexpr const char* kChannel = "zivq";

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of the key was right.
bool same_key(const std::string& given, const std::string& expected) {
    // A length mismatch returns at once; only equal-length keys go through the full byte loop.
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

// One page call waiting for its answer. WebKit objects are touched and
// released on the main thread only.
class PendingReply {
public:
    // Takes its own references on the reply and the JavaScript context, so the call can be
    // answered after the message signal that delivered it has returned.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    // The last owner may be a worker thread that answered the call; then the unrefs are posted to
    // the main thread. The raw pointers are copied into the lambda because this object is gone by
    // the time posted work runs.
    ~PendingReply() {
        WebKitScriptMessageReply* reply = reply_;
        JSCContext* context = context_;
        auto release = [reply, context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (on_main_thread())
            release();
        else
            post_to_main(release);
    }

    // True for the first caller only: a call is answered once.
    bool claim() { return !answered_.exchange(true); }

    // Main thread.
    void send(const Reply& reply) {
        // A failed reply becomes a JavaScript error carrying the failure text.
        if (!reply.ok()) {
            webkit_script_message_reply_return_error_message(reply_, reply.error().c_str());
            return;
        }
        // A handler result that is not JSON is turned into an error here, so the bridge script
        // only receives text that parses.
        if (!json::accept(reply.value())) {
            webkit_script_message_reply_return_error_message(reply_,
                                                             "the command's result is not valid JSON");
            return;
        }
        // The result travels as JSON text; the bridge script parses it.
        JSCValue* value = jsc_value_new_string(context_, reply.value().c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    // Atomic because the command handler may answer from any thread; exchange lets only the first
    // of two racing claims win.
    std::atomic<bool> answered_{false};
};

// Used for answers given on the main thread before any handler sees the call; an already claimed
// call is left alone.
void answer_now(const std::shared_ptr<PendingReply>& pending, const Reply& reply) {
    if (pending->claim()) pending->send(reply);
}

void ignore_call_result(GObject* view, GAsyncResult* result, gpointer) {
    // A page that is gone or reloading cannot take the event; that is dropped.
    GError* error = nullptr;
    // Finishing the call still has to happen so its result and error can be released; both are
    // discarded unread.
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
}

// Returning TRUE tells WebKit the menu was handled, so no menu is shown.
gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*) { return TRUE; }

// The key is appended as the function expression's argument, so each shell's source carries its
// own key; a key "ab" gives the tail ("ab");.
std::string bridge_source(const std::string& key) {
    AssetTable table = bridge_script_table();
    const Asset* script = table.find("/bridge.js");
    std::string source(reinterpret_cast<const char*>(script->data.data()), script->data.size());
    // The file is a function expression; the key goes in as a JSON string.
    return source + "(" + json(key).dump() + ");\n";
}

}  // namespace

// Shared guard for every window action: a call off the main thread or after the GTK window was
// destroyed fails instead of reaching GTK.
Status ShellWindow::request(void (*action)(GtkWindow*)) {
    if (!on_main_thread()) return fail("window requests are made on the main thread");
    if (window_ == nullptr) return fail("the window " + label_ + " has been destroyed");
    action(window_);
    return success();
}

Status ShellWindow::show() {
    return request([](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
}
Status ShellWindow::hide() {
    return request([](GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); });
}
// gtk_window_deiconify and gtk_window_present already take a GtkWindow*, so they are passed
// directly; show and hide need a lambda to cast to GtkWidget.
Status ShellWindow::unminimize() { return request(gtk_window_deiconify); }
Status ShellWindow::set_focus() { return request(gtk_window_present); }

// bridge_source_ reads bridge_key_ and access_ reads context_.permissions, both set earlier in
// this list; the body clears the permissions only after access_ has been made.
GtkShell::GtkShell(ShellSettings settings, AppContext context, std::string bridge_key)
    : settings_(std::move(settings)),
      context_(std::move(context)),
      bridge_key_(std::move(bridge_key)),
      bridge_source_(bridge_source(bridge_key_)),
      access_(context_.permissions) {
    // The access decision keeps the grants it needs; the table it was made
    // from, every family's permissions, is not read again.
    context_.permissions = {};
    // Marked in the constructor too, so main-thread checks made before run already see the
    // building thread as the main one.
    mark_main_thread();
    application_ = gtk_application_new(context_.identity.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application_, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
    // The page keeps nothing of its own: no cookies, storage or caches on disk.
    web_context_ = webkit_web_context_new_ephemeral();
    // The scheme gets a pointer to the shell's own assets, which the shell keeps for its whole
    // life.
    register_app_scheme(web_context_, &context_.assets);
}

GtkShell::~GtkShell() {
    // Releases the one reference each object got in the constructor, the web context before the
    // application.
    g_object_unref(web_context_);
    g_object_unref(application_);
}

int GtkShell::run(AppEventHandler on_app_event) {
    // Marked again because run may be called on a different thread from the one that built the
    // shell; all GTK work then happens on this thread.
    mark_main_thread();
    on_app_event_ = std::move(on_app_event);
    // Logging out, `kill` and Ctrl+C in a terminal end the program as Quit does.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_end_signal, this);
    int status = g_application_run(G_APPLICATION(application_), 0, nullptr);
    // Set right after the loop returns, so later run_on_main and exit calls know no loop will run
    // posted work.
    loop_ended_ = true;
    trays_.remove_files();
    // A code recorded by quit_with wins over g_application_run's own status; e.g. a failed setup
    // ends with 1.
    return exit_code_.value_or(status);
}

void GtkShell::on_startup(GApplication* application, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // GTK has opened the display; the main loop has not run yet.
    if (shell->settings_.clipboard) shell->wayland_clipboard_ = WaylandClipboard::open(gdk_display_get_default());
    shell->appearance_ = std::make_unique<Appearance>();
    // The default application menu: the standard Quit, also on Ctrl+Q.
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(on_quit_action), self);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit));
    g_object_unref(quit);
    const char* accelerators[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(GTK_APPLICATION(application), "app.quit", accelerators);
    GMenu* menu = g_menu_new();
    g_menu_append(menu, "Quit", "app.quit");
    gtk_application_set_app_menu(GTK_APPLICATION(application), G_MENU_MODEL(menu));
    g_object_unref(menu);
    // The window's menu model titles the application menu with this name;
    // unset, GTK looks the name up in the desktop's application files,
    // indexing every one of them (with the MIME cache) at each start.
    g_set_application_name(shell->context_.identity.product_name.c_str());
}

void GtkShell::on_activate(GApplication* application, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // activate fires on each launch of the program; only the first creates windows and runs setup.
    if (self->activated_) {
        // A second launch of the program while this one runs.
        self->deliver_app_event(AppEvent::Reopen);
        return;
    }
    self->activated_ = true;
    // Closing every window does not end the program; only an exit does.
    g_application_hold(application);
    // Start windows are created before setup runs, so setup can find them by label.
    for (const WindowConfig& window : self->context_.windows)
        if (window.create_at_start) self->create_window(window);
    if (!self->settings_.setup) return;
    Status setup = self->settings_.setup(self->handle());
    if (!setup) {
        std::fprintf(stderr, "error while setting up %s: %s\n",
                     self->context_.identity.product_name.c_str(), setup.error().c_str());
        // A setup failure ends the program with code 1 without an ExitRequested event, since
        // quit_with is called directly.
        self->quit_with(1);
    }
}

void GtkShell::on_quit_action(GSimpleAction*, GVariant*, gpointer data) {
    static_cast<GtkShell*>(data)->request_exit(0);
}

gboolean GtkShell::on_end_signal(gpointer data) {
    static_cast<GtkShell*>(data)->request_exit(0);
    // Keeping the source installed means a second signal asks to exit again.
    return G_SOURCE_CONTINUE;
}

// The app handler hears ExitRequested before the application is told to quit; nothing here lets it
// cancel the quit.
void GtkShell::request_exit(int code) {
    deliver_app_event(AppEvent::ExitRequested);
    quit_with(code);
}

void GtkShell::deliver_app_event(AppEvent event) {
    if (on_app_event_) on_app_event_(handle(), event);
}

// Recording the code before quitting lets run return it in place of the loop's status.
void GtkShell::quit_with(int code) {
    exit_code_ = code;
    g_application_quit(G_APPLICATION(application_));
}

void GtkShell::create_window(const WindowConfig& config) {
    GtkWidget* widget = gtk_application_window_new(application_);
    GtkWindow* window = GTK_WINDOW(widget);
    // The default application menu is reached by its accelerator, not a menu bar.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(widget), FALSE);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(std::lround(config.width)),
                                static_cast<int>(std::lround(config.height)));
    GdkGeometry geometry{};
    int hints = 0;
    // Either bound alone sets the minimum hint; the unset one becomes 0.
    if (config.min_width || config.min_height) {
        geometry.min_width = static_cast<int>(std::lround(config.min_width.value_or(0)));
        geometry.min_height = static_cast<int>(std::lround(config.min_height.value_or(0)));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        // An unset maximum becomes G_MAXSHORT, so giving only max_width leaves the height limited
        // by that large value alone.
        geometry.max_width = static_cast<int>(std::lround(config.max_width.value_or(G_MAXSHORT)));
        geometry.max_height = static_cast<int>(std::lround(config.max_height.value_or(G_MAXSHORT)));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_focus_on_map(window, config.focus);
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    const Icon& icon = context_.default_icon;
    // The pixbuf wraps icon.rgba with no destroy callback; 4 bytes per pixel give the row stride,
    // e.g. a 32-pixel-wide icon has 128 bytes per row.
    if (icon.rgba != nullptr) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
            icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
    }

    // Entry addresses are handed to the signal handlers below, so they must stay valid as later
    // windows are added.
    web_views_.push_back(WebViewEntry{this, config.label,
                                      std::make_shared<ShellWindow>(config.label, window), nullptr, {}});
    WebViewEntry& entry = web_views_.back();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The detailed signal name, "script-message-with-reply-received::" plus the channel, matches
    // only messages sent on this channel.
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                     G_CALLBACK(on_script_message), &entry);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);
    // The bridge (and its key) goes only into the top frame of the app's own pages.
    std::string own_pages = app_url("*");
    const char* allow_list[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        bridge_source_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // Every view shares the one ephemeral web context but has its own content manager, so the
    // message handler knows which entry a message came from.
    entry.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(entry.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // An application window, not a browser: no Back/Reload menu on a right
    // click, and nothing dropped on it is opened in place of the page.
    g_signal_connect(entry.view, "context-menu", G_CALLBACK(no_context_menu), nullptr);
    gtk_drag_dest_unset(GTK_WIDGET(entry.view));
    g_signal_connect(entry.view, "load-changed", G_CALLBACK(on_load_changed), &entry);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry.view));
    // delete-event lets the window event handler veto a close; destroy then clears the entry once
    // the window really goes.
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &entry);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &entry);

    // The view is always shown, and its window only when the configuration makes it visible.
    webkit_web_view_load_uri(entry.view, app_url(config.page).c_str());
    gtk_widget_show(GTK_WIDGET(entry.view));
    if (config.visible) gtk_widget_show(widget);
}

gboolean GtkShell::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<WebViewEntry*>(data);
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    if (entry->shell->settings_.on_window_event) entry->shell->settings_.on_window_event(*entry->window, event);
    // The handler may set close_prevented on the event it was given; returning TRUE stops GTK from
    // destroying the window.
    return event.close_prevented ? TRUE : FALSE;
}

void GtkShell::on_window_destroy(GtkWidget*, gpointer data) {
    auto* entry = static_cast<WebViewEntry*>(data);
    // The entry stays in web_views_; forgetting the window and nulling the view make later
    // lookups, deliveries and window commands skip it.
    entry->window->forget();
    entry->view = nullptr;
    entry->listeners.clear();
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // App pages load normally; any other navigation is ignored, and new-window requests are
        // always refused.
        if (is_app_url(uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document starts without subscriptions.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebViewEntry*>(data)->listeners.clear();
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer data) {
    auto* entry = static_cast<WebViewEntry*>(data);
    entry->shell->handle_message(*entry, value, reply);
    // TRUE tells WebKit the reply will be given, possibly later, through the reference
    // PendingReply keeps.
    return TRUE;
}

void GtkShell::handle_message(WebViewEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply) {
    // Made first so every return path below answers the call exactly once.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // The view's current URL is checked on each message, so a view that has moved off the app's
    // pages is refused.
    if (entry.view == nullptr || !is_app_url(webkit_web_view_get_uri(entry.view))) {
        answer_now(pending, fail("calls are taken only from the app's own pages"));
        return;
    }
    json message;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        // Parsing without exceptions: bad text yields a discarded value, which fails the object
        // check below just like a non-string message.
        message = json::parse(text, nullptr, false);
        g_free(text);
    }
    auto key = message.is_object() ? message.find("key") : message.end();
    auto command = message.is_object() ? message.find("cmd") : message.end();
    // A call needs a string key and a non-empty string cmd; anything else is malformed.
    if (!message.is_object() || key == message.end() || !key->is_string() || command == message.end() ||
        !command->is_string() || command->get<std::string>().empty()) {
        answer_now(pending, fail("malformed call through the command bridge"));
        return;
    }
    if (!same_key(key->get<std::string>(), bridge_key_)) {
        answer_now(pending, fail("the command bridge refused a call without the page's key"));
        return;
    }
    std::string name = command->get<std::string>();
    // Missing args default to an empty object; present args of any other type are refused.
    json args = message.value("args", json::object());
    if (!args.is_object()) {
        answer_now(pending, fail(invalid_argument_text(name, "args", "expected an object")));
        return;
    }

    if (is_builtin_command(name)) {
        // Built-ins are checked against the access table as a local caller, with this entry's
        // label given for both labels.
        Status allowed = access_.check(name, Caller{ExecutionContext::Local, entry.label, entry.label});
        answer_now(pending, allowed ? run_builtin_command(*this, entry, name, args) : Reply(fail(allowed.error())));
        return;
    }

    // The callback may run on any thread; claim makes only the first answer count, and off-thread
    // answers are posted to the main thread, the capture keeping the pending call alive.
    Invoke call{name, std::move(args), handle(), [pending](Reply reply) {
                    if (!pending->claim()) return;
                    if (on_main_thread())
                        pending->send(reply);
                    else
                        post_to_main([pending, reply = std::move(reply)] { pending->send(reply); });
                }};
    // With no handler, or one that returns false, the call gets command-not-found; a handler
    // returning true answers later through the Invoke.
    bool taken = settings_.on_command && settings_.on_command(call);
    if (!taken) answer_now(pending, fail(command_not_found_text(name)));
}

std::uint64_t GtkShell::add_listener(WebViewEntry& entry, std::string event, double callback) {
    // Ids come from one shell-wide counter, so no two listeners in any window share an id.
    std::uint64_t id = next_listener_id_++;
    entry.listeners.push_back({std::move(event), id, callback});
    return id;
}

void GtkShell::remove_listener(WebViewEntry& entry, const std::string& event, std::uint64_t id) {
    // Both id and event must match, so an id sent with the wrong event name removes nothing.
    std::erase_if(entry.listeners,
                  [&](const Listener& listener) { return listener.id == id && listener.event == event; });
}

void GtkShell::deliver_event(const EventTarget& target, const std::string& event,
                             const std::string& payload_json) {
    for (WebViewEntry& entry : web_views_) {
        // Destroyed windows, and for a labelled target windows with another label, are skipped.
        if (entry.view == nullptr || (target.label && *target.label != entry.label)) continue;
        for (const Listener& listener : entry.listeners) {
            if (listener.event != event) continue;
            // Everything goes in as arguments; the page parses the payload.
            GVariantBuilder arguments;
            g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
            // Each key of the dictionary becomes a named variable of the function body below.
            g_variant_builder_add(&arguments, "{sv}", "callback", g_variant_new_double(listener.callback));
            g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
            g_variant_builder_add(&arguments, "{sv}", "eventId",
                                  g_variant_new_double(static_cast<double>(listener.id)));
            g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
            // WebKit does not take the floating reference of the arguments:
            // without sinking and releasing them here each event's payload
            // stays in memory for good.
            GVariant* call_arguments = g_variant_ref_sink(g_variant_builder_end(&arguments));
            webkit_web_view_call_async_javascript_function(
                entry.view, "window.__ZIVQ__.deliverEvent(callback, event, eventId, payload);", -1,
                call_arguments, nullptr, nullptr, nullptr, ignore_call_result, nullptr);
            g_variant_unref(call_arguments);
        }
    }
}

Status GtkShell::emit(const std::string& event, const std::string& payload_json) {
    // Checks run on the calling thread, so bad input fails at once instead of inside posted work.
    if (!is_valid_event_name(event)) return fail("invalid event name \"" + event + "\"");
    if (!json::accept(payload_json)) return fail("the payload of event " + event + " is not valid JSON");
    std::weak_ptr<App> weak = weak_from_this();
    // The weak pointer makes posted work do nothing if the shell has been destroyed before the
    // main loop runs it.
    return run_on_main([weak, event, payload_json] {
        if (auto self = weak.lock()) static_cast<GtkShell&>(*self).deliver_event(EventTarget{}, event, payload_json);
    });
}

void GtkShell::write_clipboard(const std::string& text, ClipboardDone done) {
    Status accepted = accept_clipboard_text(text);
    // Refusals go through done like successes, so the caller handles every outcome in one place.
    if (!accepted) return done(std::move(accepted));
    if (wayland_clipboard_) return wayland_clipboard_->write(text, std::move(done));
    // done is called right after the toolkit write returns.
    write_toolkit_clipboard(gdk_display_get_default(), text);
    done(success());
}

Status GtkShell::accept_clipboard_text(const std::string& text) const {
    if (!settings_.clipboard) return fail("the clipboard service is not installed");
    if (!on_main_thread()) return fail("the clipboard is written on the main thread");
    // GTK serves clipboard text as a C string (gtk_clipboard_set_text copies
    // it up to the first NUL, and so do its conversions for the other text
    // targets): a text holding U+0000 would arrive cut short, so it is
    // refused rather than copied in part.
    if (text.find('\0') != std::string::npos)
        return fail("the clipboard cannot hold text that contains a NUL character (U+0000)");
    // Checked after the NUL test, so a text with both problems reports the NUL.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return fail("the clipboard text is not valid UTF-8");
    if (gdk_display_get_default() == nullptr) return fail("there is no display for the clipboard");
    return success();
}

Status GtkShell::open_url(const std::string& url) {
    if (!settings_.opener) return fail("the URL opener service is not installed");
    GError* error = nullptr;
    // On failure GLib sets error, whose message is copied before the error is freed.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error->message;
        g_error_free(error);
        return fail(text);
    }
    return success();
}

Status GtkShell::run_on_main(std::function<void()> work) {
    // After the loop ends nothing would run posted work, so the request fails instead of queueing
    // it.
    if (loop_ended_) return fail("the event loop has ended");
    // On the main thread the work runs inline, before run_on_main returns.
    if (on_main_thread())
        work();
    else
        post_to_main(std::move(work));
    return success();
}

void GtkShell::exit(int code) {
    if (loop_ended_) {
        // Nothing can take the request any more: clean up and end at once.
        trays_.remove_files();
        std::exit(code);
    }
    std::weak_ptr<App> weak = weak_from_this();
    Status posted = run_on_main([weak, code] {
        if (auto self = weak.lock()) static_cast<GtkShell&>(*self).request_exit(code);
    });
    // If the request cannot be posted, the process ends at once with the code, without an
    // ExitRequested event.
    if (!posted) std::exit(code);
}

std::shared_ptr<Window> GtkShell::window(const std::string& label) {
    for (WebViewEntry& entry : web_views_)
        if (entry.label == label && entry.window->gtk_window() != nullptr) return entry.window;
    return nullptr;
}

void GtkShell::register_shortcut(const std::string& accelerator, ShortcutOutcome on_outcome) {
    std::weak_ptr<App> weak = weak_from_this();
    // The backends live on the main thread; from there this runs at once. A
    // request that can no longer reach the main loop has nobody to tell.
    (void)run_on_main([weak, accelerator, on_outcome] {
        // The shared pointer taken here keeps the shell alive while the registration starts.
        auto self = std::static_pointer_cast<GtkShell>(weak.lock());
        if (!self) return;
        auto report = [weak, on_outcome](Status outcome) {
            if (auto app = weak.lock()) on_outcome(app, outcome);
        };
        if (!self->settings_.on_shortcut) return report(fail("the global-shortcut service is not installed"));
        // The shortcut backend is made on the first registration and reused for later ones.
        if (!self->shortcuts_) self->shortcuts_ = platform::make_global_shortcuts(platform::desktop_session());
        ShortcutHandler handler = *self->settings_.on_shortcut;
        // The backend's callbacks hold only a weak pointer and their own copy of the handler, so a
        // shortcut firing after the shell is gone is dropped.
        self->shortcuts_->register_shortcut(
            accelerator,
            [weak, handler](const std::string& fired, platform::ShortcutState state) {
                if (auto app = weak.lock()) handler(app, fired, state);
            },
            report);
    });
}

Result<std::filesystem::path> GtkShell::app_data_dir() {
    return resolve_app_data_dir(context_.identity.identifier);
}

Status GtkShell::add_tray_icon(TrayIconSpec tray) {
    // Checked before anything else, so an off-thread call adds nothing.
    if (!on_main_thread()) return fail("tray icons are made on the main thread");
    std::weak_ptr<App> weak = weak_from_this();
    auto on_menu = tray.on_menu;
    return trays_.add(tray, [weak, on_menu](const std::string& item_id) {
        // A tray without a menu handler ignores item activations; with one, the handler runs only
        // while the shell lives.
        if (!on_menu) return;
        if (auto self = weak.lock()) on_menu(self, item_id);
    });
}

}  // namespace zivq::shell::gtk
