/*
 * Builds the shell's permission table from a fixed list of command families. Each command gets an
 * "allow-" and a "deny-" permission, and commands in a family's defaults also name their allow
 * permission in the manifest's default set. A second pass goes back over core families only,
 * matches each default permission to its commands, and adds one grant per command for local pages
 * of window "main". Both passes walk families() in the same order, and the second pairs family and
 * manifest by index.
 */
#include <string>
#include <vector>

#include "config/app_config.hpp"

namespace zivq::config {
namespace {

// One family of built-in commands: every command it has, and its default set.
struct Family {
    // Becomes the manifest's family and the prefix of each resolved key.
    const char* name;
    // Each of these gets allow and deny permissions, and its allow permission joins the default
    // set.
    std::vector<const char*> defaults;
    // These get allow and deny permissions too, but are never resolved into grants.
    std::vector<const char*> others;  // commands outside the default set
    // When false, the family's manifest is still built but the resolve pass skips it.
    bool core;                        // the core families' defaults are granted
};

// A function-local static built on first call; every call returns the same list in the same order,
// which the index pairing in permission_table needs.
const std::vector<Family>& families() {
    static const std::vector<Family> list = {
        {"app",
         {"version", "name", "shell_version", "identifier", "bundle_type",
          "supports_multiple_windows", "register_listener", "remove_listener"},
         {"exit", "restart", "show", "hide", "set_theme", "set_dock_visibility"},
         true},
        {"event", {"emit", "emit_to", "listen", "unlisten"}, {}, true},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}, true},
        {"menu",
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
          "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
          "is_enabled", "set_enabled", "set_accelerator", "set_as_windows_menu",
          "set_as_help_menu", "is_checked", "set_checked", "set_icon"},
         {},
         true},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"},
         {},
         true},
        {"resources", {"close"}, {}, true},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_title",
          "set_tooltip", "set_visible", "set_temp_dir_path"},
         {},
         true},
        {"webview",
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
         {"create_webview", "create_webview_window", "webview_close", "webview_show",
          "webview_hide", "set_webview_size", "set_webview_position", "set_webview_focus",
          "set_webview_zoom", "set_webview_background_color", "print", "clear_all_browsing_data"},
         true},
        {"window",
         {"title", "theme", "inner_size", "outer_size", "inner_position", "outer_position",
          "scale_factor", "cursor_position", "current_monitor", "primary_monitor",
          "available_monitors", "monitor_from_point", "get_all_windows", "is_visible",
          "is_focused", "is_maximized", "is_minimized", "is_fullscreen", "is_decorated",
          "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_enabled",
          "is_always_on_top", "x11_window_id", "x11_display_name", "internal_toggle_maximize"},
         {"create", "close", "destroy", "show", "hide", "set_title", "set_size", "set_min_size",
          "set_max_size", "set_position", "set_resizable", "set_decorations", "set_fullscreen",
          "maximize", "unmaximize", "minimize", "unminimize", "toggle_maximize", "set_focus",
          "set_always_on_top", "set_theme", "center", "set_icon", "set_skip_taskbar",
          "start_dragging", "request_user_attention"},
         true},
        // The services' families: their commands exist but nothing is granted.
        {"clipboard", {}, {"write_text", "read_text", "write_html", "write_image", "read_image", "clear"},
         false},
        {"global-shortcut", {}, {"register", "register_all", "unregister", "unregister_all", "is_registered"},
         false},
        {"opener", {}, {"open_url", "open_path", "reveal_item_in_dir"}, false},
    };
    return list;
}

// Underscores become hyphens in the whole id, e.g. ("allow", "emit_to") gives "allow-emit-to".
std::string permission_id(const char* verb, const char* command) {
    std::string id = std::string(verb) + "-" + command;
    for (char& c : id)
        if (c == '_') c = '-';
    return id;
}

// Appends two permissions, allow first: the allow one lists the command in its allow field, the
// deny one in its deny field.
void add_command(shell::PermissionManifest& manifest, const char* command) {
    manifest.permissions.push_back({permission_id("allow", command), {command}, {}});
    manifest.permissions.push_back({permission_id("deny", command), {}, {command}});
}

}  // namespace

shell::PermissionTable permission_table() {
    shell::PermissionTable table;
    for (const Family& family : families()) {
        // One manifest per family, pushed in family order so table.manifests[i] belongs to
        // families()[i].
        shell::PermissionManifest manifest{family.name, {}, {}};
        for (const char* command : family.defaults) {
            add_command(manifest, command);
            manifest.default_set.push_back(permission_id("allow", command));
        }
        // Others are added after the defaults and stay out of the default set.
        for (const char* command : family.others) add_command(manifest, command);
        table.manifests.push_back(std::move(manifest));
    }
    // Resolve: every command allowed by a core family's default set gets one
    // grant for local pages of the window "main".
    for (std::size_t i = 0; i < families().size(); ++i) {
        // Skips clipboard, global-shortcut and opener, the families with core set to false.
        if (!families()[i].core) continue;
        // The index is only valid because the first loop pushed exactly one manifest per family in
        // order.
        const shell::PermissionManifest& manifest = table.manifests[i];
        // Each default id is found by scanning the manifest's permissions, e.g. app's
        // "allow-x11..." style ids map back to raw commands: window's "allow-x11-window-id" yields
        // the key "window|x11_window_id", with underscores kept.
        for (const std::string& id : manifest.default_set)
            for (const shell::Permission& permission : manifest.permissions)
                if (permission.identifier == id)
                    for (const std::string& command : permission.allow)
                        table.resolved.push_back({manifest.family + "|" + command,
                                                  shell::ExecutionContext::Local, {"main"}, {}});
    }
    // Families with no defaults add nothing to resolved.
    return table;
}

}  // namespace zivq::config
