/*
 * Implements the shell's built-in page commands as a fixed table keyed by "family|command" names,
 * each entry a lambda taking the shell, the calling page's entry, the command name and the JSON
 * arguments. Argument helpers check one field each and turn a missing, null or wrongly typed value
 * into a failure that names the command and key, so every handler stops at its first bad argument.
 * run_builtin_command only looks a command up and runs it; the permission check is made by its
 * caller beforehand. Event commands register, drop or deliver listeners through GtkShell, while
 * window and app commands answer with JSON text.
 */
#include "shell/gtk/builtin_commands.hpp"

#include <cctype>
#include <functional>
#include <map>

namespace zivq::shell::gtk {
namespace {

using nlohmann::json;

// An absent key and a key set to null are treated alike, both as missing. The returned pointer
// points into args, so it is only usable while args lives.
Result<const json*> argument(const std::string& command, const json& args, const char* key) {
    auto found = args.find(key);
    if (found == args.end() || found->is_null()) return fail(missing_argument_text(command, key));
    return &*found;
}

// Checks presence, then string type, then the allowed characters, in that order: "my-app:ready"
// passes, while "ready!" fails on the character check.
Result<std::string> event_argument(const std::string& command, const json& args, const char* key) {
    Result<const json*> value = argument(command, args, key);
    if (!value) return fail(value.error());
    if (!(*value)->is_string()) return fail(invalid_argument_text(command, key, "expected a string"));
    std::string name = (*value)->get<std::string>();
    if (!is_valid_event_name(name))
        return fail(invalid_argument_text(
            command, key, "event names may only hold letters, digits, '-', '/', ':' and '_'"));
    return name;
}

// Only non-negative JSON integers pass: 3 is accepted, while -3, 3.5 and "3" fail. The value comes
// back as a double.
Result<double> id_argument(const std::string& command, const json& args, const char* key) {
    Result<const json*> value = argument(command, args, key);
    if (!value) return fail(value.error());
    if (!(*value)->is_number_unsigned())
        return fail(invalid_argument_text(command, key, "expected a non-negative integer"));
    return (*value)->get<double>();
}

// {"kind": "Any"} or {"kind": "<Window|Webview|WebviewWindow|AnyLabel>", "label": "..."}
Result<EventTarget> target_argument(const std::string& command, const json& args) {
    Result<const json*> value = argument(command, args, "target");
    if (!value) return fail(value.error());
    const json& target = **value;
    // find is only called on an object; for any other JSON value kind falls back to end, so the
    // single check below rejects it.
    auto kind = target.is_object() ? target.find("kind") : target.end();
    if (!target.is_object() || kind == target.end() || !kind->is_string())
        return fail(invalid_argument_text(command, "target", "expected an object with a kind"));
    // An "Any" target carries no label and reaches every window; any other kind string, known or
    // not, becomes a target matched by label alone.
    if (*kind == "Any") return EventTarget{};
    auto label = target.find("label");
    if (label == target.end() || !label->is_string())
        return fail(invalid_argument_text(command, "target", "a target of this kind needs a label"));
    return EventTarget{label->get<std::string>()};
}

// A missing payload becomes the JSON text "null"; a present one is serialised again, so the page
// always receives JSON text.
std::string payload_argument(const json& args) {
    auto payload = args.find("payload");
    return payload == args.end() ? "null" : payload->dump();
}

// Fails when the entry has no window object or its GTK window was destroyed, so window commands
// report the closed window instead of using it.
Result<GtkWindow*> caller_window(WebViewEntry& entry) {
    if (!entry.window || entry.window->gtk_window() == nullptr)
        return fail("the window " + entry.label + " has been destroyed");
    return entry.window->gtk_window();
}

using Builtin = std::function<Reply(GtkShell&, WebViewEntry&, const std::string&, const json&)>;

// Built on first use and never changed afterwards; lookups by name are the only access.
const std::map<std::string, Builtin>& builtins() {
    static const std::map<std::string, Builtin> table = {
        {"event|listen",
         [](GtkShell& shell, WebViewEntry& entry, const std::string& command, const json& args) -> Reply {
             Result<std::string> event = event_argument(command, args, "event");
             if (!event) return fail(event.error());
             Result<EventTarget> target = target_argument(command, args);
             if (!target) return fail(target.error());
             Result<double> handler = id_argument(command, args, "handler");
             if (!handler) return fail(handler.error());
             // The new listener id goes back as JSON number text, e.g. "7", which the page later
             // passes as eventId to unlisten.
             return std::to_string(shell.add_listener(entry, std::move(event.value()), handler.value()));
         }},
        {"event|unlisten",
         [](GtkShell& shell, WebViewEntry& entry, const std::string& command, const json& args) -> Reply {
             Result<std::string> event = event_argument(command, args, "event");
             if (!event) return fail(event.error());
             Result<double> id = id_argument(command, args, "eventId");
             if (!id) return fail(id.error());
             // Nothing is reported when no listener matched; an unknown id and event pair still
             // answers null.
             shell.remove_listener(entry, event.value(), static_cast<std::uint64_t>(id.value()));
             return std::string("null");
         }},
        {"event|emit",
         [](GtkShell& shell, WebViewEntry&, const std::string& command, const json& args) -> Reply {
             Result<std::string> event = event_argument(command, args, "event");
             if (!event) return fail(event.error());
             // An empty target reaches the listeners of this event in every live window, the
             // caller's own page included.
             shell.deliver_event(EventTarget{}, event.value(), payload_argument(args));
             return std::string("null");
         }},
        {"event|emit_to",
         [](GtkShell& shell, WebViewEntry&, const std::string& command, const json& args) -> Reply {
             // The target is checked before the event name, so a call wrong in both reports the
             // target.
             Result<EventTarget> target = target_argument(command, args);
             if (!target) return fail(target.error());
             Result<std::string> event = event_argument(command, args, "event");
             if (!event) return fail(event.error());
             shell.deliver_event(target.value(), event.value(), payload_argument(args));
             return std::string("null");
         }},
        {"window|title",
         [](GtkShell&, WebViewEntry& entry, const std::string&, const json&) -> Reply {
             Result<GtkWindow*> window = caller_window(entry);
             if (!window) return fail(window.error());
             const char* title = gtk_window_get_title(window.value());
             // A window without a title answers with the JSON string "" rather than null.
             return json(title == nullptr ? "" : title).dump();
         }},
        {"window|inner_size",
         [](GtkShell&, WebViewEntry& entry, const std::string&, const json&) -> Reply {
             Result<GtkWindow*> window = caller_window(entry);
             if (!window) return fail(window.error());
             int width = 0;
             int height = 0;
             gtk_window_get_size(window.value(), &width, &height);
             // GTK reports logical sizes; multiplying by the scale factor gives device pixels,
             // e.g. an 800x600 window at scale 2 answers width 1600 and height 1200.
             int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window.value()));
             return json{{"width", width * scale}, {"height", height * scale}}.dump();
         }},
        {"app|name",
         [](GtkShell& shell, WebViewEntry&, const std::string&, const json&) -> Reply {
             // Wrapping the string in json and dumping it quotes and escapes it, so the reply is
             // valid JSON text.
             return json(shell.context().identity.product_name).dump();
         }},
        {"app|version",
         [](GtkShell& shell, WebViewEntry&, const std::string&, const json&) -> Reply {
             return json(shell.context().identity.version).dump();
         }},
        {"app|identifier",
         [](GtkShell& shell, WebViewEntry&, const std::string&, const json&) -> Reply {
             return json(shell.context().identity.identifier).dump();
         }},
    };
    return table;
}

}  // namespace

bool is_valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    // Each byte is taken as unsigned char so values above 127 reach isalnum within its defined
    // range.
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
    return true;
}

Reply run_builtin_command(GtkShell& shell, WebViewEntry& entry, const std::string& command,
                          const json& args) {
    auto found = builtins().find(command);
    // A name can pass is_builtin_command and the permission check and still have no entry in this
    // table; that case gets its own message rather than command-not-found.
    if (found == builtins().end())
        return fail("command " + command + " is allowed but not available in this shell");
    return found->second(shell, entry, command, args);
}

}  // namespace zivq::shell::gtk
