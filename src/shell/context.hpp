/*
 * Holds the plain data the shell is built from: identity and package details, the windows to
 * create, the page's embedded assets, and the permission table whose resolved grants the access
 * check reads. The types carry no behavior beyond a linear asset lookup.
 */
#pragma once
// The application context the shell builds the app from (filled by config/).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace zivq::shell {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    bool create_at_start = true;
    bool visible = true;
    bool focus = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool accept_first_mouse = false;
    bool drag_drop = true;
    bool incognito = false;
};

// One file of the embedded page.
struct Asset {
    // This is compared byte for byte with a URL's path, so it starts with "/".
    std::string_view path;          // "/index.html"
    std::string_view content_type;  // "text/html"
    // The span does not own these bytes. The scheme handler streams them without copying, so they
    // must live as long as the web context.
    std::span<const std::uint8_t> data;
};

struct AssetTable {
    std::span<const Asset> assets;
    std::string script_hash;  // SHA-256 of the page's script, hexadecimal
    // Scans linearly by exact path. The first match wins, and an absent path gives nullptr.
    const Asset* find(std::string_view path) const {
        for (const Asset& asset : assets)
            if (asset.path == path) return &asset;
        return nullptr;
    }
};

// Which built-in commands of the shell a page may call.
struct Permission {
    std::string identifier;  // "allow-listen", "deny-listen"
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct PermissionManifest {
    std::string family;  // "event"
    std::vector<Permission> permissions;
    std::vector<std::string> default_set;  // permission identifiers
};

enum class ExecutionContext { Local, Remote };

struct Grant {
    std::string command;  // "event|listen"
    ExecutionContext context = ExecutionContext::Local;
    // A grant allows a caller when its context equals the caller's and a pattern in either list
    // matches the corresponding label. An empty list matches nothing.
    std::vector<std::string> windows;   // glob patterns on the window label
    std::vector<std::string> webviews;  // glob patterns on the web-view label
};

struct PermissionTable {
    std::vector<PermissionManifest> manifests;
    // Only these grants are read by the access check, which groups them by command.
    std::vector<Grant> resolved;
};

struct AppContext {
    Identity identity;
    PackageInfo package;
    std::vector<WindowConfig> windows;
    std::optional<std::string> content_security_policy;
    Icon default_icon;
    PermissionTable permissions;
    AssetTable assets;
};

}  // namespace zivq::shell
