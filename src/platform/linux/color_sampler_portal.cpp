#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/color_sampler_backends.hpp"
#include "platform/linux/desktop_portal.hpp"

namespace zivq::platform {

// Where one PickColor request stands on the portal's side.
enum class PortalStage {
    AskingForBus,  // the session bus is being opened
    Calling,       // PickColor is sent; its reply, naming the Request, is not in
    Open,          // the portal holds the Request; its Response is not in
    Ended,         // nothing of it is left at the portal
};

struct PortalPickRequest {
    ColorSampler::OnSelected on_selected;  // empty once handed on or withdrawn
    PortalColorPick::Answered answered;
    int reply_bound_ms = 0;
    std::chrono::steady_clock::time_point accepted_at;  // when the call's reply came
    PortalStage stage = PortalStage::AskingForBus;
    bool given_up = false;  // a Request the portal names from now on is closed at once
    GDBusConnection* bus = nullptr;
    std::string path;  // where the Response is awaited
    guint subscription = 0;
    guint reply_timer = 0;

    PortalPickRequest() = default;
    PortalPickRequest(const PortalPickRequest&) = delete;
    PortalPickRequest& operator=(const PortalPickRequest&) = delete;
    ~PortalPickRequest() {
        if (bus != nullptr) g_object_unref(bus);
    }
};

namespace {

using RequestRef = std::shared_ptr<PortalPickRequest>;

// The Response of a request the user cancelled.
constexpr guint32 kPortalResponseCancelled = 1;

// A reference to the request that a GLib callback owns until it is done.
RequestRef* hold(const RequestRef& request) { return new RequestRef(request); }
RequestRef take(gpointer held) {
    auto* box = static_cast<RequestRef*>(held);
    RequestRef request = std::move(*box);
    delete box;
    return request;
}
void drop(gpointer held) { delete static_cast<RequestRef*>(held); }

void stop_reply_timer(PortalPickRequest& request) {
    if (request.reply_timer != 0) g_source_remove(request.reply_timer);
    request.reply_timer = 0;
}

void stop_waiting(PortalPickRequest& request) {
    if (request.subscription != 0) g_dbus_connection_signal_unsubscribe(request.bus, request.subscription);
    request.subscription = 0;
    stop_reply_timer(request);
}

// Tells the portal to end the Request at `path`, which takes its picker
// off the screen. Nothing waits for the answer.
void close_portal_request(GDBusConnection* bus, const std::string& path) {
    g_dbus_connection_call(bus, kPortalBusName, path.c_str(), "org.freedesktop.portal.Request", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

// Hands on the outcome once.
void finish(PortalPickRequest& request, ColorSampler::Outcome outcome) {
    if (!request.on_selected) return;
    stop_waiting(request);
    ColorSampler::OnSelected on_selected = std::move(request.on_selected);
    request.on_selected = nullptr;
    PortalColorPick::Answered answered = std::move(request.answered);
    request.answered = nullptr;
    answered(std::move(on_selected), std::move(outcome));
}

ColorSampler::Outcome outcome_of_response(GVariant* parameters) {
    // A Response of another shape counts as nothing picked.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return std::optional<SampledColor>();
    guint32 response = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    VariantPtr owned_results(results);
    if (response == kPortalResponseCancelled) return std::optional<SampledColor>();
    if (response != kPortalResponseSuccess) return fail("the desktop portal cannot pick a colour");
    SampledColor color;
    if (!g_variant_lookup(results, "color", "(ddd)", &color.red, &color.green, &color.blue)) {
        return std::optional<SampledColor>();
    }
    return std::optional<SampledColor>(color);
}

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer held) {
    PortalPickRequest& request = **static_cast<RequestRef*>(held);
    request.stage = PortalStage::Ended;
    finish(request, outcome_of_response(parameters));
}

void listen_for_response(const RequestRef& request) {
    request->subscription = subscribe_portal_response(request->bus, request->path, on_response, hold(request), drop);
}

gboolean on_reply_bound(gpointer held) {
    PortalPickRequest& request = **static_cast<RequestRef*>(held);
    request.reply_timer = 0;
    // The portal may still answer and show its picker: that request is
    // closed as soon as it is named, so that only the stand-in's is on screen.
    request.given_up = true;
    finish(request, fail("the desktop portal did not answer"));
    return G_SOURCE_REMOVE;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer held) {
    RequestRef request = take(held);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
        request->stage = PortalStage::Ended;
        finish(*request, fail("the desktop portal cannot pick a colour: " + take_error_text(error)));
        return;
    }
    // Older portals make the Request at a path of their own choosing.
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    const std::string named = handle;
    g_variant_unref(reply);
    if (request->given_up) {
        request->stage = PortalStage::Ended;
        close_portal_request(request->bus, named);
        return;
    }
    request->stage = PortalStage::Open;
    request->accepted_at = std::chrono::steady_clock::now();
    stop_reply_timer(*request);
    if (request->path != named) {
        // Subscribe anew before letting go of the old subscription: GDBus keeps
        // track of the portal's bus name only while something is subscribed to it.
        const guint predicted = request->subscription;
        request->path = named;
        listen_for_response(request);
        g_dbus_connection_signal_unsubscribe(request->bus, predicted);
    }
}

void on_bus(GObject*, GAsyncResult* result, gpointer held) {
    RequestRef request = take(held);
    GError* error = nullptr;
    request->bus = g_bus_get_finish(result, &error);
    if (request->bus == nullptr) {
        request->stage = PortalStage::Ended;
        finish(*request, fail("no session bus: " + take_error_text(error)));
        return;
    }
    if (request->given_up) {
        request->stage = PortalStage::Ended;
        return;
    }
    std::string token = next_portal_token();
    request->path = portal_request_path(request->bus, token);
    listen_for_response(request);
    request->stage = PortalStage::Calling;
    request->reply_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(request->reply_bound_ms),
                                              on_reply_bound, hold(request), drop);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // The bound above ends the wait for the user; the call itself waits on,
    // so that a late reply names the Request that must be closed.
    g_dbus_connection_call(request->bus, kPortalBusName, kPortalObjectPath, "org.freedesktop.portal.Screenshot",
                           "PickColor", g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, on_reply, hold(request));
}

}  // namespace

PortalColorPick::PortalColorPick(ColorSampler::OnSelected on_selected, Answered answered, int reply_bound_ms)
    : request_(std::make_shared<PortalPickRequest>()) {
    request_->on_selected = std::move(on_selected);
    request_->answered = std::move(answered);
    request_->reply_bound_ms = reply_bound_ms;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, hold(request_));
}

std::chrono::milliseconds PortalColorPick::held_for() const {
    if (request_->stage != PortalStage::Open) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 request_->accepted_at);
}

ColorSampler::OnSelected PortalColorPick::withdraw() {
    PortalPickRequest& request = *request_;
    request.given_up = true;
    stop_waiting(request);
    if (request.stage == PortalStage::Open) {
        close_portal_request(request.bus, request.path);
        request.stage = PortalStage::Ended;
    }
    request.answered = nullptr;
    return std::exchange(request.on_selected, nullptr);
}

void flush_session_bus(int bound_ms) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    // The flush may end after this function: it keeps its own share of the flag.
    auto flushed = std::make_shared<bool>(false);
    g_dbus_connection_flush(
        bus, nullptr,
        [](GObject*, GAsyncResult*, gpointer held) {
            auto* flag = static_cast<std::shared_ptr<bool>*>(held);
            **flag = true;
            delete flag;
        },
        new std::shared_ptr<bool>(flushed));
    bool bound_passed = false;
    const guint bound = g_timeout_add(
        static_cast<guint>(bound_ms),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &bound_passed);
    while (!*flushed && !bound_passed) g_main_context_iteration(nullptr, TRUE);
    if (!bound_passed) g_source_remove(bound);
    g_object_unref(bus);
}

}  // namespace zivq::platform
