// Render benchmark of the real page in WebKitGTK: the page (page/index.html
// and its assets, as the program embeds them) and the program's bridge script
// (src/shell/gtk/bridge.js) are loaded in a real WebKitWebView in a 380 x 560
// window; views written by the program's own view_to_json are delivered the
// way the shell delivers "state-changed"
// (webkit_web_view_call_async_javascript_function calling
// window.__ZIVQ__.deliverEvent with the payload as JSON text).
//
// The deliveries are those users meet, in cycles of six, each cycle starting
// from an empty history with a format and an account of its own:
//   clear    "Clear all": the history becomes empty;
//   new      the first view after load: every row new (ids never seen before);
//   pick     one new entry at the front, the oldest dropped, all else equal;
//   format   the same history in another format;
//   account  the same history, another sign-in state;
//   remove   one entry gone (one of the rows on screen).
// Cycles alternate between two ways of timing, so noise falls on both alike:
//   natural  the shell's exact call; timed natively from the call to the
//            first draw of the web view in this (the UI) process, i.e. the
//            change is on screen;
//   phases   the same call wrapped in page-side timers: the call's way into
//            the page, JSON.parse, the rest of the script (render), a forced
//            style recalc, then a forced layout, the wait for the next
//            animation frame, the frame's own work (up to a task posted from
//            requestAnimationFrame: paint) and the way from the frame's start
//            to the draw in the UI process (the last two on the wall clock,
//            beside the page's performance.timeOrigin). The page's rows are
//            checked against the view.
// Each extra --variant NAME=PATH opens one more window, with a web context of
// its own: PATH is a style sheet added to the page (user style sheet, author
// level), or a folder with a page of its own (index.html and the assets the
// program embeds, under the same names) served in place of the program's.
// All windows take rounds in turn.
//
// Prints one JSON object per variant with every sample (milliseconds).
// Usage: render-webkit-bench [--rounds N] [--warmup N] [--entries N] [--variant NAME=PATH]...
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/embedded_assets.hpp"
#include "model/view.hpp"
#include "render_bridge.hpp"
#include "shell/gtk/app_scheme.hpp"

namespace {

using json = nlohmann::json;

constexpr const char* kKey = "render-bench-key";
constexpr const char* kEvent = "state-changed";
// The shell's own call (src/shell/gtk/shell_app.cpp, deliver_event).
constexpr const char* kNaturalBody = "window.__ZIVQ__.deliverEvent(callback, event, eventId, payload);";
// The same call between page-side timers; the instrumentation script below
// times JSON.parse. Returns what the list holds for the check.
constexpr const char* kPhasesBody = R"JS(
const marks = window.__zivqBenchMarks;
marks.parse = 0;
const t0 = performance.now();
window.__ZIVQ__.deliverEvent(callback, event, eventId, payload);
const t1 = performance.now();
const list = document.getElementById("history");
const last = list.lastElementChild ?? document.body;
getComputedStyle(last).color;
const t1s = performance.now();
last.getBoundingClientRect();
const t2 = performance.now();
const mainCode = (row) => row?.querySelector(".code.main")?.textContent ?? null;
return new Promise((resolve) => requestAnimationFrame(() => {
  const t3 = performance.now();
  setTimeout(() => {
    const t4 = performance.now();
    resolve(JSON.stringify({
      rows: list.children.length,
      first: mainCode(list.firstElementChild),
      last: mainCode(list.lastElementChild),
      parse: marks.parse,
      render: t1 - t0 - marks.parse,
      style: t1s - t1,
      layout: t2 - t1s,
      wait_frame: t3 - t2,
      frame: t4 - t3,
      page_total: t4 - t0,
      started: performance.timeOrigin + t0,
      frame_started: performance.timeOrigin + t3,
    }));
  }, 0);
}));
)JS";
// Injected before the bridge: adds up the time spent in JSON.parse (the
// payload's), for phases rounds.
constexpr const char* kInstrumentation = R"JS(
(() => {
  const marks = { parse: 0 };
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const start = performance.now();
    const value = parse.call(JSON, text, reviver);
    marks.parse += performance.now() - start;
    return value;
  };
  window.__zivqBenchMarks = marks;
})();
)JS";

double now_ms() { return g_get_monotonic_time() / 1000.0; }
// Wall clock, to set beside the page's times (performance.timeOrigin + now()).
double wall_ms() { return g_get_real_time() / 1000.0; }

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// --- the deliveries ----------------------------------------------------------

enum class Kind { Clear, New, Pick, Format, Account, Remove };
constexpr std::array kKinds{Kind::Clear, Kind::New, Kind::Pick, Kind::Format, Kind::Account, Kind::Remove};

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::Clear: return "clear";
        case Kind::New: return "new";
        case Kind::Pick: return "pick";
        case Kind::Format: return "format";
        case Kind::Account: return "account";
        case Kind::Remove: return "remove";
    }
    return "";
}

zivq::EntryView entry_view(std::uint64_t id) {
    const zivq::Rgb color{static_cast<std::uint8_t>(id * 53 % 256), static_cast<std::uint8_t>(id * 97 % 256),
                          static_cast<std::uint8_t>(id * 151 % 256)};
    return {id, zivq::hex_text(color), zivq::rgb_text(color), zivq::hsl_text(color), 1'760'000'000'000 + id};
}

// The view that delivery `kind` of cycle `cycle` sends. Every cycle has ids
// of its own, so its "new" view shares no row with anything drawn before.
zivq::View make_view(std::size_t entries, std::uint64_t cycle, Kind kind) {
    constexpr std::array formats{zivq::Format::Hex, zivq::Format::Rgb, zivq::Format::Hsl};
    const auto step = static_cast<std::size_t>(kind);
    zivq::View view;
    view.format = formats[(cycle + (step >= static_cast<std::size_t>(Kind::Format) ? 1 : 0)) % 3];
    view.shortcut = zivq::kShortcut;
    view.shortcut_ok = true;
    view.account = {"signedIn", "ann@example.com", cycle % 7, std::nullopt};
    if (kind == Kind::Clear) return view;
    const std::uint64_t base = 1000 * (cycle + 1);
    // After a pick the newest id is one higher and the oldest is gone.
    const std::uint64_t newest = base + entries + (step >= static_cast<std::size_t>(Kind::Pick) ? 1 : 0);
    for (std::uint64_t id = newest; id > newest - entries; --id) view.history.push_back(entry_view(id));
    if (step >= static_cast<std::size_t>(Kind::Pick)) view.account.waiting += 1;
    if (step >= static_cast<std::size_t>(Kind::Account))
        view.account = {cycle % 2 == 0 ? "signedOut" : "signingIn", "", view.account.waiting, std::nullopt};
    if (kind == Kind::Remove && view.history.size() > 1)
        view.history.erase(view.history.begin() + static_cast<std::ptrdiff_t>(1 + cycle % std::min<std::size_t>(6, view.history.size() - 1)));
    return view;
}

std::string view_json(const zivq::View& view) {
    auto text = zivq::view_to_json(view);
    if (!text) {
        std::fprintf(stderr, "view_to_json failed\n");
        std::exit(1);
    }
    return *text;
}

// The code a row shows first (its large one).
std::string main_code(const zivq::EntryView& entry, zivq::Format format) {
    switch (format) {
        case zivq::Format::Hex: return entry.hex;
        case zivq::Format::Rgb: return entry.rgb;
        case zivq::Format::Hsl: return entry.hsl;
    }
    return "";
}

// --- the windows and their rounds --------------------------------------------

struct Round {
    Kind kind = Kind::Clear;
    bool phases = false;
    double called = 0;      // native, ms
    double called_wall = 0; // the same moment on the wall clock
    double drawn_wall = 0;  // the first draw on the wall clock
    double returned = 0;    // native: the call's result arrived
    double drawn = 0;       // native: first draw of the web view after the call
    double last_drawn = 0;  // native: last draw before the view fell quiet
    int draws = 0;
    json page;              // phases: the page-side times
    zivq::View view;        // what was delivered, for the check
};

struct Target {
    std::string name;
    // A page of its own: its files' bytes and the table over them.
    std::vector<std::string> page_files;
    std::vector<zivq::shell::Asset> page_assets;
    zivq::shell::AssetTable page;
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
    int rounds = 60;  // counted rounds per kind of delivery and way of timing
    int warmup = 4;   // cycles per way of timing not counted
    std::size_t entries = 200;
    std::vector<std::unique_ptr<Target>> targets;
    int next_round = 0;    // over all targets, in turn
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
        if (target.current.drawn == 0) {
            target.current.drawn = at;
            target.current.drawn_wall = wall_ms();
        }
        target.current.last_drawn = at;
        ++target.current.draws;
        finish_round_if_complete(target);
    }
    return FALSE;
}

// The list must hold the view's rows: their number and the first and last
// row's large code.
void check_rows(const Target& target) {
    const Round& round = target.current;
    const auto& history = round.view.history;
    const json expected = {
        {"rows", history.size()},
        {"first", history.empty() ? json(nullptr) : json(main_code(history.front(), round.view.format))},
        {"last", history.empty() ? json(nullptr) : json(main_code(history.back(), round.view.format))}};
    const json seen = {{"rows", round.page["rows"]}, {"first", round.page["first"]}, {"last", round.page["last"]}};
    if (seen != expected) {
        std::fprintf(stderr, "%s, %s: the page shows %s, the view holds %s\n", target.name.c_str(),
                     kind_name(round.kind), seen.dump().c_str(), expected.dump().c_str());
        std::exit(1);
    }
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
        check_rows(target);
    }
    g_object_unref(value);
    finish_round_if_complete(target);
}

void deliver(Target& target, int round_index) {
    // Per target: cycles of the six kinds, natural and phases cycles in turn.
    const std::size_t own = round_index / bench.targets.size();
    const std::size_t cycle = own / kKinds.size();
    target.current = Round{};
    target.current.kind = kKinds[own % kKinds.size()];
    target.current.phases = cycle % 2 == 1;
    target.current.view = make_view(bench.entries, cycle, target.current.kind);
    const std::string payload = view_json(target.current.view);
    target.busy = true;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "callback", g_variant_new_double(target.callback));
    g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(kEvent));
    g_variant_builder_add(&arguments, "{sv}", "eventId", g_variant_new_double(static_cast<double>(target.listener)));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    target.current.called_wall = wall_ms();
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
        target->current.view = {};  // checked already; not kept with the samples
        target->done.push_back(target->current);
    }
    const int cycles = (bench.warmup + bench.rounds) * 2;
    const int total = cycles * static_cast<int>(kKinds.size() * bench.targets.size());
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
        answer = view_json(make_view(0, 0, Kind::Clear));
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

// The program's page, or the same files read from `folder`.
void load_page(Target& target, const std::filesystem::path& folder) {
    target.page = zivq::config::embedded_assets();
    if (folder.empty()) return;
    for (const zivq::shell::Asset& asset : target.page.assets)
        target.page_files.push_back(read_file(folder / asset.path.substr(1)));
    for (std::size_t i = 0; i < target.page.assets.size(); ++i) {
        const std::string& bytes = target.page_files[i];
        target.page_assets.push_back(
            {target.page.assets[i].path, target.page.assets[i].content_type,
             {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}});
    }
    target.page = {target.page_assets, target.page.script_hash};
}

void open_target(Target& target, const std::string& css, int position) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), ("render " + target.name).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 380, 560);
    gtk_window_move(GTK_WINDOW(window), 10 + 400 * (position % 3), 10);

    // A web context (so a web process) per window, serving its own page.
    WebKitWebContext* context = webkit_web_context_new();
    zivq::shell::gtk::register_app_scheme(context, &target.page);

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
    g_object_unref(context);
    g_signal_connect(target.view, "load-changed", G_CALLBACK(on_load_changed), &target);
    g_signal_connect_after(target.view, "draw", G_CALLBACK(on_draw), &target);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(target.view));
    webkit_web_view_load_uri(target.view, zivq::shell::gtk::app_url("index.html").c_str());
    gtk_widget_show_all(window);
}

json sample(const Round& round, const std::string& what) {
    if (what == "to_drawn") return round.drawn - round.called;
    if (what == "to_returned") return round.returned - round.called;
    if (what == "to_last_drawn") return round.last_drawn - round.called;
    if (what == "draws") return round.draws;
    if (what == "to_script") return round.page["started"].get<double>() - round.called_wall;
    if (what == "frame_to_drawn") return round.drawn_wall - round.page["frame_started"].get<double>();
    return round.page[what];
}

// {kind: {"natural": {measure: [...]}, "phases": {measure: [...]}}}
json samples(const std::vector<Round>& rounds) {
    const std::vector<std::string> natural{"to_drawn", "to_last_drawn", "draws", "to_returned"};
    std::vector<std::string> phases{"to_drawn", "to_last_drawn", "draws"};
    for (const char* what : {"to_script", "parse", "render", "style", "layout", "wait_frame", "frame", "page_total",
                             "frame_to_drawn"})
        phases.push_back(what);
    json out = json::object();
    for (const Kind kind : kKinds) {
        json& per_kind = out[kind_name(kind)];
        for (const bool is_phases : {false, true}) {
            json& group = per_kind[is_phases ? "phases" : "natural"];
            for (const std::string& what : is_phases ? phases : natural) group[what] = json::array();
            for (const Round& round : rounds) {
                if (round.kind != kind || round.phases != is_phases) continue;
                for (const std::string& what : is_phases ? phases : natural)
                    group[what].push_back(sample(round, what));
            }
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    std::vector<std::pair<std::string, std::filesystem::path>> variants{{"page", ""}};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) bench.rounds = std::atoi(argv[++i]);
        else if (arg == "--warmup" && i + 1 < argc) bench.warmup = std::atoi(argv[++i]);
        else if (arg == "--entries" && i + 1 < argc) bench.entries = std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--variant" && i + 1 < argc) {
            std::string given = argv[++i];
            const auto equals = given.find('=');
            if (equals == std::string::npos) {
                std::fprintf(stderr, "--variant takes NAME=PATH\n");
                return 2;
            }
            variants.emplace_back(given.substr(0, equals), given.substr(equals + 1));
        } else {
            std::fprintf(stderr,
                         "usage: render-webkit-bench [--rounds N] [--warmup N] [--entries N] "
                         "[--variant NAME=PATH]...\n");
            return 2;
        }
    }
    if (variants.size() > 3) {
        std::fprintf(stderr, "at most two variants: three windows fit side by side on the screen\n");
        return 2;
    }
    if (bench.entries < 2) {
        std::fprintf(stderr, "--entries must be at least 2\n");
        return 2;
    }

    for (std::size_t i = 0; i < variants.size(); ++i) {
        const auto& [name, path] = variants[i];
        auto target = std::make_unique<Target>();
        target->name = name;
        const bool folder = !path.empty() && std::filesystem::is_directory(path);
        load_page(*target, folder ? path : std::filesystem::path());
        open_target(*target, path.empty() || folder ? "" : read_file(path), static_cast<int>(i));
        bench.targets.push_back(std::move(target));
    }

    bench.loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(bench.loop);

    // The first warm-up cycles of each way of timing on each target are dropped.
    const std::size_t warmup_rounds = static_cast<std::size_t>(bench.warmup) * kKinds.size();
    for (const auto& target : bench.targets) {
        std::vector<Round> counted;
        std::size_t seen_natural = 0, seen_phases = 0;
        for (const Round& round : target->done) {
            std::size_t& seen = round.phases ? seen_phases : seen_natural;
            if (seen++ >= warmup_rounds) counted.push_back(round);
        }
        const json out = {{"variant", target->name}, {"entries", bench.entries}, {"kinds", samples(counted)}};
        std::printf("%s\n", out.dump().c_str());
    }
    return 0;
}
