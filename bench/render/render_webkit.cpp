// Render benchmark of the real page in WebKitGTK: the page (page/index.html
// and its assets) and the program's bridge script (src/shell/gtk/bridge.js) are
// loaded in a real WebKitWebView in a 380 x 560 window; a 200-entry view in the
// program's view JSON (src/model/view.cpp: compact, keys in the program's order)
// is delivered the way the shell delivers
// "state-changed" (webkit_web_view_call_async_javascript_function calling
// window.__ZIVQ__.deliverEvent with the payload as JSON text).
//
// Two kinds of round, taken in turn so noise falls on both alike:
//   natural  the shell's exact call; timed natively from the call to the
//            first draw of the web view in this (the UI) process, i.e. the
//            new rows are on screen;
//   phases   the same call wrapped in page-side timers: JSON.parse, building
//            the rows, replaceChildren, a forced style recalc, then a forced
//            layout, the wait for
//            the next animation frame, the frame's own work (up to a task
//            posted from requestAnimationFrame) and the draw in the UI process.
// Each extra --variant NAME=CSS_FILE opens one more window whose page gets
// that style sheet added (user style sheet, author level), to see what a
// style rule costs; all windows take rounds in turn.
//
// Prints one JSON object per variant with every sample (milliseconds).
// Usage: render-webkit-bench [--rounds N] [--warmup N] [--entries N] [--variant NAME=CSS_FILE]...
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/embedded_assets.hpp"
#include "render_bridge.hpp"
#include "shell/gtk/app_scheme.hpp"

namespace {

// Keys stay in the order they are set, as in the program's view JSON.
using json = nlohmann::ordered_json;

constexpr const char* kKey = "render-bench-key";
constexpr const char* kEvent = "state-changed";
// The shell's own call (src/shell/gtk/shell_app.cpp, deliver_event).
constexpr const char* kNaturalBody = "window.__ZIVQ__.deliverEvent(callback, event, eventId, payload);";
// The same call between page-side timers; the marks of the instrumentation
// script below split it into parse, build and replace.
constexpr const char* kPhasesBody = R"JS(
const marks = window.__zivqBenchMarks;
marks.parseStart = marks.parseEnd = marks.replaceStart = marks.replaceEnd = 0;
const t0 = performance.now();
window.__ZIVQ__.deliverEvent(callback, event, eventId, payload);
const t1 = performance.now();
const rows = document.getElementById("history").children;
const last = rows.length > 0 ? rows[rows.length - 1] : document.body;
getComputedStyle(last).color;
const t1s = performance.now();
last.getBoundingClientRect();
const t2 = performance.now();
return new Promise((resolve) => requestAnimationFrame(() => {
  const t3 = performance.now();
  setTimeout(() => {
    const t4 = performance.now();
    resolve(JSON.stringify({
      rows: rows.length,
      parse: marks.parseEnd - marks.parseStart,
      build: marks.replaceStart - marks.parseEnd,
      replace: marks.replaceEnd - marks.replaceStart,
      script: t1 - t0,
      style: t1s - t1,
      layout: t2 - t1s,
      wait_frame: t3 - t2,
      frame: t4 - t3,
      page_total: t4 - t0,
    }));
  }, 0);
}));
)JS";
// Injected before the bridge: marks around JSON.parse of a large text (the
// payload) and around replaceChildren (the history rows), for phases rounds.
constexpr const char* kInstrumentation = R"JS(
(() => {
  const marks = { parseStart: 0, parseEnd: 0, replaceStart: 0, replaceEnd: 0 };
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const start = performance.now();
    const value = parse.call(JSON, text, reviver);
    if (typeof text === "string" && text.length > 1000) {
      marks.parseStart = start;
      marks.parseEnd = performance.now();
    }
    return value;
  };
  const replace = Element.prototype.replaceChildren;
  Element.prototype.replaceChildren = function (...nodes) {
    marks.replaceStart = performance.now();
    const value = replace.apply(this, nodes);
    marks.replaceEnd = performance.now();
    return value;
  };
  window.__zivqBenchMarks = marks;
})();
)JS";

double now_ms() { return g_get_monotonic_time() / 1000.0; }

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// JSON numbers and strings the way the program writes them.
std::string hex_code(int r, int g, int b) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", r, g, b);
    return text;
}

std::string hsl_code(int r, int g, int b) {
    const double rf = r / 255.0, gf = g / 255.0, bf = b / 255.0;
    const double max = std::max({rf, gf, bf}), min = std::min({rf, gf, bf});
    const double lightness = (max + min) / 2, delta = max - min;
    double hue = 0, saturation = 0;
    if (delta > 0) {
        saturation = delta / (1 - std::abs(2 * lightness - 1));
        if (max == rf) hue = 60 * std::fmod((gf - bf) / delta + 6, 6);
        else if (max == gf) hue = 60 * ((bf - rf) / delta + 2);
        else hue = 60 * ((rf - gf) / delta + 4);
    }
    return "hsl(" + std::to_string(static_cast<long>(std::lround(hue)) % 360) + ", " +
           std::to_string(std::lround(saturation * 100)) + "%, " + std::to_string(std::lround(lightness * 100)) + "%)";
}

// Two views that differ in every row and in the current format, delivered in
// turn, so no render can reuse what the previous one left.
std::string make_view(std::size_t entries, std::uint64_t seed, const char* format) {
    json view = json::object();
    view["format"] = format;
    view["shortcut"] = "\u2325\u21E7C";
    view["shortcutOk"] = true;
    view["account"] = {{"state", "signedIn"}, {"email", "ann@example.com"}, {"waiting", 12 - seed % 2}, {"problem", nullptr}};
    json history = json::array();
    for (std::size_t index = 0; index < entries; ++index) {
        const std::uint64_t n = entries - index + seed;
        const int r = n * 53 % 256, g = n * 97 % 256, b = n * 151 % 256;
        json entry = json::object();
        entry["id"] = n;
        entry["hex"] = hex_code(r, g, b);
        entry["rgb"] = "rgb(" + std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) + ")";
        entry["hsl"] = hsl_code(r, g, b);
        entry["pickedAt"] = 1'760'000'000'000 + n;
        history.push_back(std::move(entry));
    }
    view["history"] = std::move(history);
    return view.dump(-1, ' ', false, json::error_handler_t::strict);
}

struct Round {
    bool phases = false;
    double called = 0;   // native, ms
    double returned = 0; // native: the call's result arrived
    double drawn = 0;    // native: first draw of the web view after the call
    double last_drawn = 0;  // native: last draw before the view fell quiet
    int draws = 0;
    json page;           // phases: the page-side times
};

struct Target {
    std::string name;
    WebKitWebView* view = nullptr;
    double callback = -1;
    std::uint64_t listener = 0;
    bool loaded = false;
    Round current;
    bool busy = false;
    bool settling = false;  // the round's result is in; draws still count
    std::vector<Round> done;
};

struct Bench {
    int rounds = 60;
    int warmup = 6;
    std::size_t entries = 200;
    std::vector<std::unique_ptr<Target>> targets;
    std::vector<std::string> views;
    int next_round = 0;  // over all targets, in turn
    double last_draw = 0;  // any target
    GMainLoop* loop = nullptr;
};

Bench bench;

void schedule_next();

// A round is over once its result is in, it was drawn and no target has
// drawn for a while: a delivery may be drawn in more than one update.
void finish_round_if_complete(Target& target) {
    Round& round = target.current;
    if (!target.busy || round.returned == 0 || round.drawn == 0) return;
    target.busy = false;
    target.settling = true;
    schedule_next();
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
    auto& target = *static_cast<Target*>(data);
    const double at = now_ms();
    bench.last_draw = at;
    if (target.busy || target.settling) {
        if (target.current.drawn == 0) target.current.drawn = at;
        target.current.last_drawn = at;
        ++target.current.draws;
        finish_round_if_complete(target);
    }
    return FALSE;
}

void on_call_done(GObject* object, GAsyncResult* result, gpointer data) {
    auto& target = *static_cast<Target*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
    if (value == nullptr) {
        std::fprintf(stderr, "delivery failed: %s\n", error->message);
        std::exit(1);
    }
    target.current.returned = now_ms();
    if (target.current.phases) {
        // The frame was waited for in the page: the first draw may precede the result.
        char* text = jsc_value_to_string(value);
        target.current.page = json::parse(text);
        g_free(text);
        if (target.current.page["rows"].get<std::size_t>() != bench.entries) {
            std::fprintf(stderr, "the page drew %s rows, not %zu\n", target.current.page["rows"].dump().c_str(),
                         bench.entries);
            std::exit(1);
        }
    }
    g_object_unref(value);
    finish_round_if_complete(target);
}

void deliver(Target& target, int round_index) {
    // Per target: natural, natural, phases, phases, ..., the two views in turn.
    const std::size_t own = round_index / bench.targets.size();
    const std::string& payload = bench.views[own % 2];
    target.current = Round{};
    target.current.phases = own / 2 % 2 == 1;
    target.busy = true;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "callback", g_variant_new_double(target.callback));
    g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(kEvent));
    g_variant_builder_add(&arguments, "{sv}", "eventId", g_variant_new_double(static_cast<double>(target.listener)));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    target.current.called = now_ms();
    webkit_web_view_call_async_javascript_function(target.view,
                                                   target.current.phases ? kPhasesBody : kNaturalBody, -1,
                                                   g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                   on_call_done, &target);
}

constexpr double kQuietMs = 150;

gboolean run_next(gpointer) {
    // Every view quiet first, so a draw in a round belongs to its delivery.
    if (now_ms() - bench.last_draw < kQuietMs) return G_SOURCE_CONTINUE;
    for (auto& target : bench.targets) {
        if (!target->settling) continue;
        target->settling = false;
        target->done.push_back(target->current);
    }
    const int total = (bench.warmup + bench.rounds) * 2 * static_cast<int>(bench.targets.size());
    if (bench.next_round >= total) {
        g_main_loop_quit(bench.loop);
        return G_SOURCE_REMOVE;
    }
    const int index = bench.next_round++;
    deliver(*bench.targets[index % bench.targets.size()], index);
    return G_SOURCE_REMOVE;
}

// Between rounds the views fall quiet (no draw for kQuietMs); in the program
// views arrive on a person's actions, not back to back.
void schedule_next() { g_timeout_add(10, run_next, nullptr); }

void maybe_start() {
    static bool started = false;
    if (started) return;
    for (const auto& target : bench.targets)
        if (!target->loaded || target->callback < 0) return;
    started = true;
    g_timeout_add(500, run_next, nullptr);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto& target = *static_cast<Target*>(data);
    char* text = jsc_value_to_string(value);
    json message = json::parse(text, nullptr, false);
    g_free(text);
    std::string answer = "null";
    const std::string command = message.value("cmd", "");
    if (command == "event|listen") {
        target.callback = message["args"]["handler"].get<double>();
        target.listener = 1;
        answer = "1";
    } else if (command == "get_view") {
        answer = make_view(0, 0, "hex");
    }
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    if (command == "event|listen") maybe_start();
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    static_cast<Target*>(data)->loaded = true;
    maybe_start();
}

void open_target(WebKitWebContext* context, Target& target, const std::string& css, int position) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), ("render " + target.name).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 380, 560);
    gtk_window_move(GTK_WINDOW(window), 10 + 400 * (position % 3), 10);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::zivq", G_CALLBACK(on_message), &target);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "zivq", nullptr);
    const zivq::shell::Asset& bridge = zivq::bench::render_bridge().assets.front();
    const std::string bridge_source =
        std::string(reinterpret_cast<const char*>(bridge.data.data()), bridge.data.size()) + "(" +
        json(kKey).dump() + ");\n";
    for (const std::string& source : {std::string(kInstrumentation), bridge_source}) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    if (!css.empty()) {
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
            css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, sheet);
        webkit_user_style_sheet_unref(sheet);
    }
    target.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(target.view, "load-changed", G_CALLBACK(on_load_changed), &target);
    g_signal_connect_after(target.view, "draw", G_CALLBACK(on_draw), &target);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(target.view));
    webkit_web_view_load_uri(target.view, zivq::shell::gtk::app_url("index.html").c_str());
    gtk_widget_show_all(window);
}

json samples(const std::vector<Round>& rounds, bool phases, const char* what) {
    json list = json::array();
    for (const Round& round : rounds) {
        if (round.phases != phases) continue;
        if (std::string(what) == "to_drawn") list.push_back(round.drawn - round.called);
        else if (std::string(what) == "to_returned") list.push_back(round.returned - round.called);
        else if (std::string(what) == "to_last_drawn") list.push_back(round.last_drawn - round.called);
        else if (std::string(what) == "draws") list.push_back(round.draws);
        else list.push_back(round.page[what]);
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    std::vector<std::pair<std::string, std::string>> variants{{"page", ""}};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) bench.rounds = std::atoi(argv[++i]);
        else if (arg == "--warmup" && i + 1 < argc) bench.warmup = std::atoi(argv[++i]);
        else if (arg == "--entries" && i + 1 < argc) bench.entries = std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--variant" && i + 1 < argc) {
            std::string given = argv[++i];
            const auto equals = given.find('=');
            if (equals == std::string::npos) {
                std::fprintf(stderr, "--variant takes NAME=CSS_FILE\n");
                return 2;
            }
            variants.emplace_back(given.substr(0, equals), read_file(given.substr(equals + 1)));
        } else {
            std::fprintf(stderr,
                         "usage: render-webkit-bench [--rounds N] [--warmup N] [--entries N] "
                         "[--variant NAME=CSS_FILE]...\n");
            return 2;
        }
    }
    if (variants.size() > 3) {
        std::fprintf(stderr, "at most two variants: three windows fit side by side on the screen\n");
        return 2;
    }
    // Rounds and warm-up rounds are counted per kind (natural, phases) and target.
    bench.rounds += bench.rounds % 2;
    bench.warmup += bench.warmup % 2;
    bench.views = {make_view(bench.entries, 0, "hex"), make_view(bench.entries, 1000, "hsl")};

    WebKitWebContext* context = webkit_web_context_new();
    // The page as the program embeds and serves it.
    const zivq::shell::AssetTable page = zivq::config::embedded_assets();
    zivq::shell::gtk::register_app_scheme(context, &page);
    for (std::size_t i = 0; i < variants.size(); ++i) {
        bench.targets.push_back(std::make_unique<Target>());
        bench.targets.back()->name = variants[i].first;
        open_target(context, *bench.targets.back(), variants[i].second, static_cast<int>(i));
    }

    bench.loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(bench.loop);

    // Warm-up rounds (the first ones of each kind on each target) are dropped.
    for (const auto& target : bench.targets) {
        std::vector<Round> counted;
        int seen_natural = 0, seen_phases = 0;
        for (const Round& round : target->done) {
            int& seen = round.phases ? seen_phases : seen_natural;
            if (seen++ >= bench.warmup) counted.push_back(round);
        }
        json out = {{"variant", target->name}, {"entries", bench.entries}};
        out["natural"] = {{"to_drawn", samples(counted, false, "to_drawn")},
                          {"to_last_drawn", samples(counted, false, "to_last_drawn")},
                          {"draws", samples(counted, false, "draws")},
                          {"to_returned", samples(counted, false, "to_returned")}};
        json phases = {{"to_drawn", samples(counted, true, "to_drawn")},
                       {"to_last_drawn", samples(counted, true, "to_last_drawn")},
                       {"draws", samples(counted, true, "draws")}};
        for (const char* what : {"parse", "build", "replace", "script", "style", "layout", "wait_frame", "frame", "page_total"})
            phases[what] = samples(counted, true, what);
        out["phases"] = phases;
        std::printf("%s\n", out.dump().c_str());
    }
    return 0;
}
