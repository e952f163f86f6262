#include "shell/gtk/app_scheme.hpp"

#include <gio/gio.h>

#include <cstring>

namespace zivq::shell::gtk {
namespace {

constexpr const char* kScheme = "zivq";
constexpr const char* kHost = "localhost";

// Fails the request with a not-found GIO error that names the URI.
void finish_not_found(WebKitURISchemeRequest* request, const char* uri) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s was not found", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* assets = static_cast<const AssetTable*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const Asset* asset = nullptr;
    if (is_app_url(uri)) {
        GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
        asset = assets->find(g_uri_get_path(parsed));
        g_uri_unref(parsed);
    }
    if (asset == nullptr) {
        finish_not_found(request, uri);
        return;
    }
    // The bytes are constant data of the executable: the stream does not own them.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        asset->data.data(), static_cast<gssize>(asset->data.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->data.size()));
    std::string content_type(asset->content_type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

bool is_app_url(const char* uri) {
    if (uri == nullptr) return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr) return false;
    const char* host = g_uri_get_host(parsed);
    bool ours = std::strcmp(g_uri_get_scheme(parsed), kScheme) == 0 && host != nullptr &&
                std::strcmp(host, kHost) == 0 && g_uri_get_port(parsed) == -1 &&
                g_uri_get_userinfo(parsed) == nullptr;
    g_uri_unref(parsed);
    return ours;
}

std::string app_url(const std::string& page) {
    std::string path = page.empty() || page[0] != '/' ? "/" + page : page;
    return std::string(kScheme) + "://" + kHost + path;
}

void register_app_scheme(WebKitWebContext* context, const AssetTable* assets) {
    // No destroy notify is passed, so the table is only borrowed and must outlive the context.
    webkit_web_context_register_uri_scheme(context, kScheme, serve, const_cast<AssetTable*>(assets),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // A secure, CORS-enabled origin lets the document load its module script.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace zivq::shell::gtk
