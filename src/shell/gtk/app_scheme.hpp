#pragma once
// The app's own origin: the embedded assets served under zivq://localhost/.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/context.hpp"

namespace zivq::shell::gtk {

// True for addresses on the app's own origin (zivq://localhost).
bool is_app_url(const char* uri);
// The address of a page of the asset table, e.g. "index.html".
std::string app_url(const std::string& page);
// Serves `assets` (which must outlive the context) on the app's scheme.
void register_app_scheme(WebKitWebContext* context, const AssetTable* assets);

}  // namespace zivq::shell::gtk
