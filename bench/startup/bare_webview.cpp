// The bare floor of the program's stack, for the start-up and memory
// benchmark: a GtkApplication window of the program's size with one
// WebKitWebView that loads an embedded page from a custom URI scheme and one
// script message handler with reply. Nothing else: no tray, no shortcut, no
// state file, no injected bridge script.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bench_assets.hpp"

extern const BenchAsset bare_assets[];

namespace {

constexpr const char* kScheme = "zivq";
constexpr const char* kHandler = "bare";
constexpr int kWidth = 380;
constexpr int kHeight = 560;

// What the program's page is first given in a fresh home: no history,
// signed out, hex format, the shortcut registered.
constexpr const char* kView =
    R"({"format":"hex","shortcut":"\u2325\u21e7C","shortcutOk":true,)"
    R"("account":{"state":"signedOut","email":"","waiting":0,"problem":null},"history":[]})";

void serve(WebKitURISchemeRequest* request, gpointer) {
    const BenchAsset* asset = find_bench_asset(bare_assets, webkit_uri_scheme_request_get_path(request));
    if (asset == nullptr) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes are constant data of the executable: the stream does not own them.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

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
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "zivq://localhost/index.html");
    gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
    GtkApplication* application = gtk_application_new("app.zivq.barewebview", G_APPLICATION_DEFAULT_FLAGS);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
    // A secure, CORS-enabled origin lets the document load its module script.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), context);
    int status = g_application_run(G_APPLICATION(application), argc, argv);
    g_object_unref(context);
    g_object_unref(application);
    return status;
}
