// The bare floor of the program's stack, for the start-up and memory
// benchmark: a GtkApplication window of the program's size with one
// WebKitWebView that loads an embedded page from a custom URI scheme and one
// script message handler with reply. Nothing else: no tray, no shortcut, no
// state file, no injected bridge script.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bare_page.hpp"
#include "shell/gtk/app_scheme.hpp"

namespace {

constexpr const char* kHandler = "bare";
constexpr int kWidth = 380;
constexpr int kHeight = 560;

// What the program's page is first given in a fresh home: no history,
// signed out, hex format, the shortcut registered.
constexpr const char* kView =
    R"({"format":"hex","shortcut":"\u2325\u21e7C","shortcutOk":true,)"
    R"("account":{"state":"signedOut","email":"","waiting":0,"problem":null},"history":[]})";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), kView);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

void on_activate(GtkApplication* application, gpointer data) {
    auto* context = static_cast<WebKitWebContext*>(data);
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebView");
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), zivq::shell::gtk::app_url("index.html").c_str());
    gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
    GtkApplication* application = gtk_application_new("app.zivq.barewebview", G_APPLICATION_DEFAULT_FLAGS);
    WebKitWebContext* context = webkit_web_context_new();
    // Served the way the program serves its page.
    const zivq::shell::AssetTable page = zivq::bench::bare_page();
    zivq::shell::gtk::register_app_scheme(context, &page);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), context);
    int status = g_application_run(G_APPLICATION(application), argc, argv);
    g_object_unref(context);
    g_object_unref(application);
    return status;
}
