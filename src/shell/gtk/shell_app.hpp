#pragma once
// The GTK + WebKitGTK implementation of the application handle.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/access.hpp"
#include "shell/builder.hpp"
#include "shell/gtk/appearance.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/gtk/wayland_clipboard.hpp"

namespace zivq::shell::gtk {

// What the builder collected: the services and the program's closures.
struct ShellSettings {
    bool clipboard = false;
    bool opener = false;
    std::optional<ShortcutHandler> on_shortcut;  // set: the shortcut service is installed
    SetupHandler setup;
    WindowEventHandler on_window_event;
    CommandHandler on_command;
};

class ShellWindow final : public Window {
public:
    ShellWindow(std::string label, GtkWindow* window) : label_(std::move(label)), window_(window) {}
    const std::string& label() const override { return label_; }
    Status show() override;
    Status hide() override;
    Status unminimize() override;
    Status set_focus() override;

    GtkWindow* gtk_window() const { return window_; }
    void forget() { window_ = nullptr; }

private:
    Status request(void (*action)(GtkWindow*));
    std::string label_;
    GtkWindow* window_;
};

// Where an event is sent: every web view, or those of one label.
struct EventTarget {
    std::optional<std::string> label;  // none: any
};

// A page's subscription to an event.
struct Listener {
    std::string event;
    std::uint64_t id = 0;
    double callback = 0;  // the page's callback id
};

class GtkShell;

struct WebViewEntry {
    GtkShell* shell = nullptr;
    std::string label;  // the web view's label, the same as its window's
    std::shared_ptr<ShellWindow> window;
    WebKitWebView* view = nullptr;
    std::vector<Listener> listeners;
};

class GtkShell final : public App {
public:
    GtkShell(ShellSettings settings, AppContext context, std::string bridge_key);
    ~GtkShell() override;

    int run(AppEventHandler on_app_event);

    Status emit(const std::string& event, const std::string& payload_json) override;
    void write_clipboard(const std::string& text, ClipboardDone done) override;
    Status open_url(const std::string& url) override;
    Status run_on_main(std::function<void()> work) override;
    void exit(int code) override;
    std::shared_ptr<Window> window(const std::string& label) override;
    void register_shortcut(const std::string& accelerator, ShortcutOutcome on_outcome) override;
    Result<std::filesystem::path> app_data_dir() override;
    Status add_tray_icon(TrayIconSpec tray) override;

    // Used by the built-in commands, on the main thread.
    const AppContext& context() const { return context_; }
    std::uint64_t add_listener(WebViewEntry& entry, std::string event, double callback);
    void remove_listener(WebViewEntry& entry, const std::string& event, std::uint64_t id);
    void deliver_event(const EventTarget& target, const std::string& event, const std::string& payload_json);

private:
    static void on_startup(GApplication*, gpointer self);
    static void on_activate(GApplication*, gpointer self);
    static void on_quit_action(GSimpleAction*, GVariant*, gpointer self);
    static gboolean on_end_signal(gpointer self);
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer entry);
    static void on_window_destroy(GtkWidget*, gpointer entry);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                      gpointer entry);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer entry);

    void create_window(const WindowConfig& config);
    // Whether the clipboard service can take `text` now.
    Status accept_clipboard_text(const std::string& text) const;
    void handle_message(WebViewEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply);
    void deliver_app_event(AppEvent event);
    // Tells the program, then ends the loop with `code`.
    void request_exit(int code);
    void quit_with(int code);

    ShellSettings settings_;
    AppContext context_;
    std::string bridge_key_;
    std::string bridge_source_;  // bridge.js called with the key
    AccessControl access_;
    GtkApplication* application_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    AppEventHandler on_app_event_;
    bool activated_ = false;
    std::optional<int> exit_code_;
    std::atomic<bool> loop_ended_{false};
    std::uint64_t next_listener_id_ = 1;
    std::list<WebViewEntry> web_views_;  // stable addresses: signal handlers hold them
    std::unique_ptr<platform::GlobalShortcuts> shortcuts_;
    std::unique_ptr<WaylandClipboard> wayland_clipboard_;  // on a Wayland display
    std::unique_ptr<Appearance> appearance_;
    TrayIcons trays_;
};

}  // namespace zivq::shell::gtk
