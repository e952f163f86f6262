/*
 * Tests the portal backend for global shortcuts against FakeShortcutsPortal, which takes the
 * portal's well-known name on the session bus and answers CreateSession, BindShortcuts and
 * ListShortcuts from its own thread. Each call is recorded under a mutex as a Call. The Response
 * that follows the reply carries a `shortcuts` result shaped by the Backend settings, so a test
 * chooses which answer lists the shortcut and whether it has a trigger. Tests then read the
 * recorded calls, send Activated or Deactivated to the caller's unique name, and spin the main
 * loop until the callback has seen them. Each test checks owns_name first, because only the name's
 * owner receives the calls.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/global_shortcuts_backends.hpp"
#include "platform/linux/linux_services.hpp"
#include "unit/desktop_platform/fake_portal.hpp"
#include "unit/desktop_platform/shortcut_outcome.hpp"
#include "unit/desktop_platform/x11_test_input.hpp"

namespace zivq::platform {
namespace {

using testing::FakePortal;
using testing::register_and_wait;
using testing::run_main_loop_until;

// Introspection data for FakePortal: only these three methods reach on_call. Each returns the
// object path of the Request whose Response carries the real answer.
constexpr const char* kGlobalShortcutsXml =
    "<node><interface name='org.freedesktop.portal.GlobalShortcuts'>"
    "<method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='BindShortcuts'><arg type='o' direction='in'/><arg type='a(sa{sv})' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='ListShortcuts'><arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "</interface></node>";

// What the `shortcuts` result of an answer holds.
enum class Listed {
    Omitted,         // no `shortcuts` result at all
    Empty,           // an empty list
    WithoutTrigger,  // the shortcut asked for, with an empty trigger_description
    WithTrigger,     // the shortcut asked for, with a trigger_description
    OtherId,         // only a shortcut of another id, with a trigger
};

// How the stand-in portal answers. The default is the documented way: the
// session is created without shortcuts, binding and listing name them.
struct Backend {
    Listed on_create = Listed::Omitted;
    // The Response code of BindShortcuts' Request; the cases treat 1 as a refusal. CreateSession
    // and ListShortcuts always answer 0, because on_call sets `response` only for BindShortcuts.
    guint32 bind_response = 0;
    Listed on_bind = Listed::WithTrigger;
    Listed on_list = Listed::WithTrigger;
    bool answers_create = true;  // false: CreateSession's Request never answers
};

// One shortcut as a request carried it.
struct Requested {
    std::string id;
    std::string description;
    std::string trigger;
    // Defaulted equality compares all three fields, so EXPECT_EQ can check a whole shortcut at
    // once.
    bool operator==(const Requested&) const = default;
};

// One call the stand-in portal received.
struct Call {
    std::string sender;
    std::string method;
    std::string session;         // CreateSession: the session it made
    std::string handle_token;
    std::string session_token;   // CreateSession only
    // Kept apart from `shortcuts` because read_shortcuts drops a list of any other type, which
    // would leave `shortcuts` empty and hide what was sent.
    std::string shortcuts_type;  // the type of the shortcuts carried, "" when none
    std::vector<Requested> shortcuts;
};

// Returns an empty vector for anything that is not an a(sa{sv}). A missing description or
// preferred_trigger is read as "".
std::vector<Requested> read_shortcuts(GVariant* shortcuts) {
    std::vector<Requested> found;
    if (!g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))) return found;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        const gchar* description = "";
        const gchar* trigger = "";
        g_variant_lookup(properties, "description", "&s", &description);
        g_variant_lookup(properties, "preferred_trigger", "&s", &trigger);
        found.push_back(Requested{id, description, trigger});
        // The strings borrowed from `properties` with "&s" were already copied into `found`, so
        // this unref can follow the push_back but must not come before it.
        g_variant_unref(properties);
    }
    return found;
}

// The portal's GlobalShortcuts interface, answering as `backend` says.
class FakeShortcutsPortal {
public:
    // backend_ is built before portal_ (declaration order), and the lambda captures `this`.
    // FakePortal starts answering in its own constructor, so calls can arrive as soon as portal_
    // exists.
    explicit FakeShortcutsPortal(Backend backend = {})
        : backend_(backend),
          portal_(kGlobalShortcutsXml, [this](const std::string& sender, const std::string& method,
                                              GVariant* parameters) { return on_call(sender, method, parameters); }) {}

    bool owns_name() const { return portal_.owns_name(); }

    // Returns a copy taken under the lock, because on_call appends from the portal's thread while
    // the test reads.
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> methods() {
        std::vector<std::string> names;
        for (const Call& call : calls()) names.push_back(call.method);
        return names;
    }
    // Keeps the order of arrival, so index 0 is the first such call.
    std::vector<Call> calls_of(const std::string& method) {
        std::vector<Call> found;
        for (const Call& call : calls()) {
            if (call.method == method) found.push_back(call);
        }
        return found;
    }

    // Sends Activated or Deactivated of `id` in `session` to `sender`.
    void send(const std::string& sender, const char* signal, const std::string& session, const std::string& id) {
        // The options dictionary stays empty and the timestamp is fixed at 1. FakePortal::emit
        // flushes, so the signal is on the bus before send returns.
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        portal_.emit(sender, FakePortal::Signal{
                                 "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts", signal,
                                 g_variant_new("(osta{sv})", session.c_str(), id.c_str(), guint64{1}, &options)});
    }

private:
    // A missing key, or a value that is not a string, leaves "".
    static std::string text_of(GVariant* options, const char* key) {
        const gchar* text = "";
        g_variant_lookup(options, key, "&s", &text);
        return text;
    }

    // The `shortcuts` result for an answer that lists `listed`; the ids and
    // descriptions are those the program asked for.
    static void add_listing(GVariantBuilder* results, Listed listed, const std::vector<Requested>& asked) {
        // Omitted adds no `shortcuts` key at all, unlike Empty, which adds an empty array.
        if (listed == Listed::Omitted) return;
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        for (const Requested& shortcut : asked) {
            // Empty breaks before the first entry but still adds the empty array. When `asked` is
            // empty, every value but Omitted yields an empty array.
            if (listed == Listed::Empty) break;
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&properties, "{sv}", "description",
                                  g_variant_new_string(shortcut.description.c_str()));
            g_variant_builder_add(&properties, "{sv}", "trigger_description",
                                  g_variant_new_string(listed == Listed::WithoutTrigger ? "" : "Shift+Alt+C"));
            // OtherId keeps each description but renames every entry "other", so no listed id
            // matches the one the program asked for.
            std::string id = listed == Listed::OtherId ? "other" : shortcut.id;
            g_variant_builder_add(&shortcuts, "(sa{sv})", id.c_str(), &properties);
        }
        g_variant_builder_add(results, "{sv}", "shortcuts", g_variant_builder_end(&shortcuts));
    }

    // Runs on the portal's thread. Any method other than CreateSession and BindShortcuts falls to
    // the last branch and is handled as ListShortcuts.
    FakePortal::Answer on_call(const std::string& sender, const std::string& method, GVariant* parameters) {
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        Call call{sender, method, "", "", "", "", {}};
        GVariant* options = nullptr;
        GVariant* shortcuts = nullptr;
        guint32 response = 0;
        Listed listed = Listed::Omitted;
        if (method == "CreateSession") {
            g_variant_get(parameters, "(@a{sv})", &options);
            call.session_token = text_of(options, "session_handle_token");
            // The session path is built from the token, so two CreateSession calls with the same
            // token get the same session path.
            call.session = "/org/freedesktop/portal/desktop/session/fake/" + call.session_token;
            // Null when the options carry no `shortcuts`. Passing no expected type returns a value
            // of any type, so a wrongly typed list is still recorded in shortcuts_type.
            shortcuts = g_variant_lookup_value(options, "shortcuts", nullptr);
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(call.session.c_str()));
            listed = backend_.on_create;
        } else if (method == "BindShortcuts") {
            const gchar* session = nullptr;
            const gchar* parent = nullptr;
            // The arguments are the session path, the shortcuts, the parent window and the
            // options; the parent window is read but not kept.
            g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
            call.session = session;
            response = backend_.bind_response;
            listed = backend_.on_bind;
        } else {
            const gchar* session = nullptr;
            g_variant_get(parameters, "(&o@a{sv})", &session, &options);
            call.session = session;
            listed = backend_.on_list;
        }
        // A request without handle_token gets "", which makes its Request path end in "/".
        call.handle_token = text_of(options, "handle_token");
        if (shortcuts != nullptr) {
            call.shortcuts_type = g_variant_get_type_string(shortcuts);
            call.shortcuts = read_shortcuts(shortcuts);
            g_variant_unref(shortcuts);
        }
        // Each of the three branches sets `options`, so it is never null here.
        g_variant_unref(options);
        {
            std::lock_guard lock(mutex_);
            // What the session was asked to hold: the last list it was given.
            if (!call.shortcuts.empty()) asked_[call.session] = call.shortcuts;
            calls_.push_back(call);
            // operator[] creates an empty entry for a session that was never given shortcuts, so
            // its listings are empty arrays. For example, CreateSession sends one shortcut for
            // session S and BindShortcuts on S sends none: asked_[S] keeps the CreateSession list,
            // and the BindShortcuts answer lists that shortcut.
            add_listing(&results, listed, asked_[call.session]);
        }
        // Built the way the portal places Requests, so the client finds its Response at the path
        // it expects. For sender ":1.42" and token "t" this is
        // /org/freedesktop/portal/desktop/request/1_42/t.
        std::string path = FakePortal::request_path(sender, call.handle_token);
        // The silent case: the reply still names the Request, but no Response ever follows, so the
        // caller is left waiting on it.
        if (method == "CreateSession" && !backend_.answers_create) {
            // The builder was never ended, so it must be cleared to free what add_listing put in
            // it.
            g_variant_builder_clear(&results);
            return {g_variant_new("(o)", path.c_str()), {}};
        }
        // FakePortal sends this Response to `sender` alone, after it has returned the reply.
        return {g_variant_new("(o)", path.c_str()), {FakePortal::response(path, response, &results)}};
    }

    Backend backend_;
    std::mutex mutex_;
    std::vector<Call> calls_;
    std::map<std::string, std::vector<Requested>> asked_;
    // Members are destroyed in reverse order, so portal_'s destructor joins its thread before
    // mutex_, calls_ and asked_ are gone.
    FakePortal portal_;  // last: it calls back into the members above
};

using Received = std::vector<std::pair<std::string, ShortcutState>>;

// Two registrations on one object: each gets its own session, and signals are routed by session
// and shortcut id.
TEST(PortalShortcutTest, BindsThePreferredTriggerAndDeliversActivations) {
    FakeShortcutsPortal portal;
    ASSERT_TRUE(portal.owns_name());
    auto shortcuts = make_portal_global_shortcuts();
    Received received;
    auto record = [&](const std::string& accelerator, ShortcutState state) {
        received.emplace_back(accelerator, state);
    };
    ASSERT_TRUE(register_and_wait(*shortcuts, "Alt+Shift+C", record).ok());
    ASSERT_TRUE(register_and_wait(*shortcuts, "Ctrl+F5", record).ok());

    auto bound = portal.calls_of("BindShortcuts");
    ASSERT_EQ(bound.size(), 2u);
    ASSERT_EQ(bound[0].shortcuts.size(), 1u);
    ASSERT_EQ(bound[1].shortcuts.size(), 1u);
    // The trigger is derived from the accelerator: "Alt+Shift+C" becomes "ALT+SHIFT+c". The
    // description is the accelerator as written.
    EXPECT_EQ(bound[0].shortcuts[0], (Requested{"shortcut", "Alt+Shift+C", "ALT+SHIFT+c"}));
    EXPECT_EQ(bound[1].shortcuts[0].trigger, "CTRL+F5");
    EXPECT_NE(bound[0].session, bound[1].session);
    const std::string& id = bound[0].shortcuts[0].id;

    // Signals of another session or another shortcut id count for nothing.
    portal.send(bound[0].sender, "Activated", "/org/freedesktop/portal/desktop/session/other/1", id);
    portal.send(bound[0].sender, "Activated", bound[0].session, "other");
    portal.send(bound[0].sender, "Activated", bound[0].session, id);
    portal.send(bound[0].sender, "Deactivated", bound[0].session, id);
    // Both shortcuts use the same id, so only the session tells this one apart: it must reach the
    // Ctrl+F5 callback.
    portal.send(bound[1].sender, "Activated", bound[1].session, id);
    // The two ignored signals were sent before the counted ones, so if either had been taken it
    // would appear ahead of them and the comparison below would fail.
    ASSERT_TRUE(run_main_loop_until([&] { return received.size() >= 3; }));
    EXPECT_EQ(received, (Received{{"Alt+Shift+C", ShortcutState::Pressed},
                                  {"Alt+Shift+C", ShortcutState::Released},
                                  {"Ctrl+F5", ShortcutState::Pressed}}));
}

// Three separate objects, each making its own session, as three starts of the program would.
TEST(PortalShortcutTest, CreateSessionCarriesTheShortcutAndTheSameSessionTokenEachTime) {
    FakeShortcutsPortal portal;
    ASSERT_TRUE(portal.owns_name());
    // Two starts of the program, as far as the portal can tell.
    ASSERT_TRUE(register_and_wait(*make_portal_global_shortcuts(), "Alt+Shift+C").ok());
    ASSERT_TRUE(register_and_wait(*make_portal_global_shortcuts(), "Alt+Shift+C").ok());
    ASSERT_TRUE(register_and_wait(*make_portal_global_shortcuts(), "Ctrl+F5").ok());

    auto created = portal.calls_of("CreateSession");
    ASSERT_EQ(created.size(), 3u);
    for (const Call& call : created) {
        EXPECT_EQ(call.shortcuts_type, "a(sa{sv})");
        ASSERT_EQ(call.shortcuts.size(), 1u);
        EXPECT_EQ(call.shortcuts[0].id, "shortcut");
        EXPECT_FALSE(call.shortcuts[0].description.empty());
        // A session token is one element of an object path.
        ASSERT_FALSE(call.session_token.empty());
        // A leading "/" turns the token into a one-element path, which passes only if the token
        // uses just the characters allowed in a path element.
        EXPECT_TRUE(g_variant_is_object_path(("/" + call.session_token).c_str())) << call.session_token;
        EXPECT_NE(call.session_token, call.handle_token);
    }
    EXPECT_EQ(created[0].shortcuts[0], (Requested{"shortcut", "Alt+Shift+C", "ALT+SHIFT+c"}));
    EXPECT_EQ(created[2].shortcuts[0].trigger, "CTRL+F5");
    // The same accelerator gives the same session token, and another accelerator gives another
    // token.
    EXPECT_EQ(created[0].session_token, created[1].session_token);
    EXPECT_NE(created[0].session_token, created[2].session_token);
    // Each request has a handle token of its own.
    EXPECT_NE(created[0].handle_token, created[1].handle_token);
}

struct RegistrationCase {
    const char* name;
    Backend backend;
    bool registered;
    std::vector<std::string> methods;  // the portal's methods called, in order
};

TEST(PortalShortcutTest, RegisteredOnlyWhenThePortalListsTheShortcutWithATrigger) {
    const std::string create = "CreateSession", bind = "BindShortcuts", list = "ListShortcuts";
    // Backend fields are given as on_create, bind_response, on_bind, on_list, and answers_create
    // keeps its default. The methods column shows registration stopping at the first answer that
    // lists the shortcut's id, whether or not it has a trigger, or at a refusal.
    const RegistrationCase cases[] = {
        {"CreateSession binds it from its options (KDE Plasma 5.27): no BindShortcuts",
         {Listed::WithTrigger, 0, Listed::Empty, Listed::Empty}, true, {create}},
        {"CreateSession lists it without a key (removed in the desktop's settings)",
         {Listed::WithoutTrigger, 0, Listed::WithTrigger, Listed::WithTrigger}, false, {create}},
        {"BindShortcuts lists it", {Listed::Omitted, 0, Listed::WithTrigger, Listed::Empty}, true, {create, bind}},
        {"BindShortcuts answers without a list, ListShortcuts lists it",
         {Listed::Omitted, 0, Listed::Omitted, Listed::WithTrigger}, true, {create, bind, list}},
        {"every answer holds an empty list", {Listed::Empty, 0, Listed::Empty, Listed::Empty}, false,
         {create, bind, list}},
        {"listed without a key after binding", {Listed::Omitted, 0, Listed::WithoutTrigger, Listed::WithoutTrigger},
         false, {create, bind, list}},
        {"only another shortcut is listed", {Listed::OtherId, 0, Listed::OtherId, Listed::OtherId}, false,
         {create, bind, list}},
        {"binding refused", {Listed::Omitted, 1, Listed::WithTrigger, Listed::WithTrigger}, false, {create, bind}},
    };
    for (const RegistrationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new portal for each case: the one from the previous pass released the name in its
        // destructor, so the check below confirms the new one took it.
        FakeShortcutsPortal portal(c.backend);
        ASSERT_TRUE(portal.owns_name());
        auto shortcuts = make_portal_global_shortcuts();
        Received received;
        Status registered =
            register_and_wait(*shortcuts, "Alt+Shift+C", [&](const std::string& accelerator, ShortcutState state) {
                received.emplace_back(accelerator, state);
            });
        EXPECT_EQ(registered.ok(), c.registered) << (registered.ok() ? "" : registered.error());
        EXPECT_EQ(portal.methods(), c.methods);

        // A press reaches the program only through a registered shortcut.
        auto created = portal.calls_of("CreateSession");
        ASSERT_EQ(created.size(), 1u);
        // "shortcut" is the id every CreateSession carried in the tests above.
        portal.send(created[0].sender, "Activated", created[0].session, "shortcut");
        if (c.registered) {
            EXPECT_TRUE(run_main_loop_until([&] { return !received.empty(); }));
            EXPECT_EQ(received, (Received{{"Alt+Shift+C", ShortcutState::Pressed}}));
        } else {
            // A fixed spin, since no event is expected to end the wait.
            testing::run_main_loop_for(100);
            EXPECT_TRUE(received.empty());
        }
    }
}

TEST(PortalShortcutTest, RefusalAndMissingPortalAreErrors) {
    {
        // Scoped so that its destructor releases the name before the next calls, which then find
        // no portal to answer CreateSession.
        FakeShortcutsPortal portal(Backend{Listed::Omitted, 1, Listed::WithTrigger, Listed::WithTrigger});
        ASSERT_TRUE(portal.owns_name());
        auto refused = register_and_wait(*make_portal_global_shortcuts(), "Alt+Shift+C");
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().find("did not bind"), std::string::npos) << refused.error();
    }
    auto missing = register_and_wait(*make_portal_global_shortcuts(), "Alt+Shift+C");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("refused CreateSession"), std::string::npos) << missing.error();
    // An accelerator whose key name cannot be read: the error is expected to name the unreadable
    // part.
    auto unreadable = register_and_wait(*make_portal_global_shortcuts(), "Alt+Nope");
    ASSERT_FALSE(unreadable.ok());
    EXPECT_NE(unreadable.error().find("Nope"), std::string::npos) << unreadable.error();
}

TEST(PortalShortcutTest, TheSessionChoosesTheBackendWhateverXDisplayOpens) {
    // These tests run with an X display that opens, as Xwayland's does in
    // every Wayland session.
    Display* x_display = XOpenDisplay(nullptr);
    // The X11 case grabs the key on a real X server, so without a display the test cannot run.
    ASSERT_NE(x_display, nullptr) << "these tests need an X display";
    XCloseDisplay(x_display);
    struct SessionCase {
        const char* name;
        DesktopSession session;
        bool registered;
        bool portal_asked;
    };
    const SessionCase cases[] = {
        {"Wayland: the portal", DesktopSession::Wayland, true, true},
        {"X11: the key grab", DesktopSession::X11, true, false},
        {"no display: nothing", DesktopSession::NoDisplay, false, false},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShortcutsPortal portal;
        ASSERT_TRUE(portal.owns_name());
        auto shortcuts = make_global_shortcuts(c.session);
        Status registered = register_and_wait(*shortcuts, "Alt+Shift+C");
        EXPECT_EQ(registered.ok(), c.registered) << (registered.ok() ? "" : registered.error());
        auto bound = portal.calls_of("CreateSession");
        ASSERT_EQ(bound.size(), c.portal_asked ? 1u : 0u);
        if (c.portal_asked) {
            ASSERT_EQ(bound[0].shortcuts.size(), 1u);
            EXPECT_EQ(bound[0].shortcuts[0].trigger, "ALT+SHIFT+c");
        }
        // Only the X11 session holds the key on the X server: another client
        // is refused it there.
        auto other = make_global_shortcuts(DesktopSession::X11);
        // The X11 grab made by `shortcuts` is still held here, so a second X11 registration of the
        // same accelerator succeeds only when this case did not take the grab.
        EXPECT_EQ(register_and_wait(*other, "Alt+Shift+C").ok(), c.session != DesktopSession::X11);
    }
}

TEST(PortalShortcutTest, ASilentPortalBlocksNothingAndIsGivenUpAfterTheBound) {
    Backend silent;
    silent.answers_create = false;
    FakeShortcutsPortal portal(silent);
    ASSERT_TRUE(portal.owns_name());
    // A two-second bound on how long the registration waits for CreateSession's Response.
    auto shortcuts = make_portal_global_shortcuts(std::chrono::seconds(2));
    // A timeout source on the main context stands for the window's drawing
    // and the page's commands: it must run while the registration waits.
    struct Waiting {
        std::optional<Status> outcome;
        int ticks_before_outcome = 0;
    } waiting;
    // A 20 ms timeout on the default main context that counts only the ticks before the outcome
    // arrives.
    guint tick = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* waiting = static_cast<Waiting*>(data);
            if (!waiting->outcome) ++waiting->ticks_before_outcome;
            return G_SOURCE_CONTINUE;
        },
        &waiting);
    shortcuts->register_shortcut("Alt+Shift+C", {}, [&](Status status) { waiting.outcome = status; });
    // register_shortcut must return before the outcome, because the Response it would wait for
    // never comes.
    EXPECT_FALSE(waiting.outcome.has_value());
    ASSERT_TRUE(run_main_loop_until([&] { return waiting.outcome.has_value(); }));
    // Removed before `waiting` leaves scope, since the source holds a pointer to it.
    g_source_remove(tick);
    // A positive count shows the main loop kept running while the registration waited.
    EXPECT_GT(waiting.ticks_before_outcome, 0);
    ASSERT_FALSE(waiting.outcome->ok());
    EXPECT_NE(waiting.outcome->error().find("did not answer CreateSession"), std::string::npos)
        << waiting.outcome->error();
    // After the timeout, no further portal method is called.
    EXPECT_EQ(portal.methods(), std::vector<std::string>{"CreateSession"});
}

}  // namespace
}  // namespace zivq::platform
