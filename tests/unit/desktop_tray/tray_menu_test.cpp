// Drives the real program's tray menu the way a panel does: the test is the
// session's StatusNotifierWatcher, so the tray icon registers with it and
// exports its menu over D-Bus, and the test clicks the items through the
// com.canonical.dbusmenu interface.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "unit/desktop_platform/x11_test_input.hpp"

#include <X11/Xatom.h>

namespace {

using zivq::testing::FakeInput;
using zivq::testing::run_main_loop_until;

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
// The watcher's D-Bus interface, shared with the end-to-end tests' host.
constexpr char kWatcherXmlPath[] = ZIVQ_WATCHER_XML;
constexpr char kWindowTitle[] = "Color ZIVQ";

// Like run_main_loop_until with more patience: the program builds a web view
// before its tray icon. A guard against hanging, not a time limit under test.
bool eventually(const std::function<bool()>& done) {
    // Each round is one run_main_loop_until call, which returns true once done holds. Six rounds
    // in a row stretch its wait sixfold, and false comes only after all six rounds fail.
    for (int attempt = 0; attempt < 6; ++attempt)
        if (run_main_loop_until(done)) return true;
    return false;
}

// Takes ownership of error and frees it, so a caller hands its GError over and must not touch it
// afterwards. A null error yields "unknown error" instead of a dereference.
std::string error_text(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// Where a registered item can be reached: the bus name to call, and the object path of its
// StatusNotifierItem object.
struct TrayItem {
    std::string bus_name;
    std::string path;
};

// Owns the watcher's name on the session bus and records the items that
// register, with a host always present so that they do not fall back to an
// old-style status icon.
class Watcher {
public:
    // bus_ is borrowed. The fixture holds the connection's reference and releases it only after
    // destroying the watcher in TearDown.
    explicit Watcher(GDBusConnection* bus) : bus_(bus) {}
    // An id of zero means start never reached that step, so a watcher whose start failed partway
    // releases only what it set up.
    ~Watcher() {
        if (owner_id_ != 0) g_bus_unown_name(owner_id_);
        if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
    }
    // Copying is forbidden because the GDBus callbacks keep this object's address as user data,
    // and a copy would also release the same ids twice.
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Empty on success, else what went wrong.
    std::string start() {
        GError* error = nullptr;
        gchar* xml = nullptr;
        // The interface description is read from a file path fixed at build time. A missing or
        // unreadable file comes back as text instead of aborting.
        if (!g_file_get_contents(kWatcherXmlPath, &xml, nullptr, &error)) return error_text(error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
        g_free(xml);
        if (node == nullptr) return error_text(error);
        // Static because GDBus keeps using the table after registration. The set_property slot is
        // null, so no property can be written.
        static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
        // Only the first interface of the parsed node is exported, with this object as user data
        // for both callbacks.
        object_id_ =
            g_dbus_connection_register_object(bus_, kWatcherPath, node->interfaces[0], &vtable, this, nullptr, &error);
        g_dbus_node_info_unref(node);
        if (object_id_ == 0) return error_text(error);
        // Owning a name is asynchronous. The call returns an id at once, and on_name_acquired or
        // on_name_lost fires later from the main loop, which is why start then spins the loop
        // through eventually.
        owner_id_ = g_bus_own_name_on_connection(bus_, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                                 on_name_lost, this, nullptr);
        // Still Waiting here means neither name callback ran within the loop rounds.
        if (!eventually([this] { return name_state_ != NameState::Waiting; }))
            return "the bus never answered the name request";
        // With no flags, the name cannot be taken over from a client that already owns it, so that
        // case reports Lost.
        if (name_state_ == NameState::Lost) return std::string("another client owns ") + kWatcherName;
        return {};
    }

    const std::vector<TrayItem>& items() const { return items_; }

private:
    // Stays Waiting until one of the two name callbacks runs, and start reads it to tell success
    // from refusal.
    enum class NameState { Waiting, Owned, Lost };

    static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<Watcher*>(data)->name_state_ = NameState::Owned;
    }
    static void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<Watcher*>(data)->name_state_ = NameState::Lost;
    }

    // Every method gets an empty reply, and only RegisterStatusNotifierItem changes state.
    static void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        const gchar* service = nullptr;
        // Borrows the single string argument without copying it. The pointer stays valid as long
        // as parameters does, which covers this whole call.
        g_variant_get(parameters, "(&s)", &service);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            // An item names either its object path (on the caller's
            // connection) or a bus name (with the standard path).
            TrayItem item = service[0] == '/' ? TrayItem{sender, service} : TrayItem{service, "/StatusNotifierItem"};
            // Built by the choice above. For example, "/Item" sent by ":1.5" gives {":1.5",
            // "/Item"}, while "org.example.Item" gives {"org.example.Item",
            // "/StatusNotifierItem"}. A repeated registration is appended again, and SetUp uses
            // only the first entry.
            self->items_.push_back(item);
            // Announces the item as its name followed by its path, the same string form the
            // RegisteredStatusNotifierItems property lists. A null destination broadcasts the
            // signal.
            g_dbus_connection_emit_signal(connection, nullptr, path, interface, "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", (item.bus_name + item.path).c_str()), nullptr);
        }
        // A null value sends an empty reply, so the item's registration call completes.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GError**, gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        // Rebuilt from items_ on each read, so it lists every registration so far, in arrival
        // order.
        if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
            GVariantBuilder names;
            g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
            for (const TrayItem& item : self->items_)
                g_variant_builder_add(&names, "s", (item.bus_name + item.path).c_str());
            return g_variant_builder_end(&names);
        }
        // Reported true on every read, even though no host ever registers with this watcher.
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        return g_variant_new_int32(0);  // ProtocolVersion, the only other property
    }

    GDBusConnection* bus_;
    guint object_id_ = 0;
    guint owner_id_ = 0;
    NameState name_state_ = NameState::Waiting;
    // Registrations in arrival order. The fixture reads them through items() while the main loop
    // runs.
    std::vector<TrayItem> items_;
};

// One top-level entry of the exported menu, as menu_entries decodes it from the layout's property
// dictionary.
struct MenuEntry {
    // The dbusmenu id that click sends back in its Event call.
    gint32 id;
    std::string type;   // "standard" or "separator"
    std::string label;  // without mnemonic underscores
    bool enabled;
    std::string shortcut;  // the exported key combination joined by "+", e.g. "Alt+Shift+c"
};

// Each test starts a fresh copy of the program under a temporary home. It then waits for the
// program's tray item to register with the fixture's watcher and records that item and its menu
// path. TearDown kills and reaps the program if it is still running, then removes the home.
class TrayMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An X display is needed both by the program and by the fixture's pointer and window
        // probes.
        ASSERT_NE(input_.display(), nullptr) << "no X display";
        GError* error = nullptr;
        // This one connection serves the watcher and also the test's own calls to the tray item.
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_NE(bus_, nullptr) << error_text(error);
        // The watcher starts before the program, so the name is already owned when the tray icon
        // looks for a watcher.
        watcher_ = std::make_unique<Watcher>(bus_);
        std::string watcher_problem = watcher_->start();
        ASSERT_EQ(watcher_problem, "");

        // mkdtemp replaces the six X characters in place, so the array holds the created path
        // afterwards.
        char home[] = "/tmp/zivq-tray-test-XXXXXX";
        ASSERT_NE(mkdtemp(home), nullptr);
        home_ = home;
        start_program();
        ASSERT_GT(pid_, 0);

        // Also stops once the program exits. A crash during start-up then fails at once instead of
        // waiting through every loop round.
        ASSERT_TRUE(eventually([this] { return !watcher_->items().empty() || program_ended(); }));
        ASSERT_FALSE(program_ended()) << "the program ended during start-up";
        ASSERT_FALSE(watcher_->items().empty());
        item_ = watcher_->items().front();
        // The menu's object path is read from the item's Menu property instead of being assumed.
        menu_path_ = read_menu_path();
        ASSERT_FALSE(menu_path_.empty());
    }

    void TearDown() override {
        // Skipped when program_ended has already reaped the program, as after Quit. Otherwise
        // SIGKILL and a blocking waitpid make sure no zombie is left behind.
        if (pid_ > 0 && !program_ended()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // The watcher goes first because it borrows the connection released on the next line.
        watcher_.reset();
        if (bus_ != nullptr) g_object_unref(bus_);
        // Removing the home also removes the runtime and temporary files the program wrote there.
        if (!home_.empty()) std::filesystem::remove_all(home_);
    }

    // A home of its own, so that no earlier history is read; its runtime
    // and temporary folders are inside it too, so the tray icon files go with it.
    void start_program() {
        // The environ helpers may return a reallocated array, so each result replaces environment
        // and only the final array is freed.
        gchar** environment = g_get_environ();
        environment = g_environ_setenv(environment, "HOME", home_.c_str(), TRUE);
        environment = g_environ_setenv(environment, "XDG_RUNTIME_DIR", home_.c_str(), TRUE);
        environment = g_environ_setenv(environment, "TMPDIR", home_.c_str(), TRUE);
        // Unset so that the data directory falls back to one under the new HOME, as the XDG base
        // directory rules specify.
        environment = g_environ_unsetenv(environment, "XDG_DATA_HOME");
        gchar* argv[] = {const_cast<gchar*>(ZIVQ_PROGRAM), nullptr};
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD leaves the reaping to program_ended, which needs the wait
        // status. If the spawn fails, pid_ stays 0 and SetUp's ASSERT_GT stops the test.
        if (!g_spawn_async(nullptr, argv, environment, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, &error))
            ADD_FAILURE() << "could not start the program: " << error_text(error);
        g_strfreev(environment);
    }

    // Reaps the program once it has ended and keeps its wait status.
    bool program_ended() {
        // WNOHANG makes this a poll. A reaped pid cannot be waited for again, so ended_ caches the
        // answer and wait_status_ keeps the status for later checks.
        if (!ended_ && waitpid(pid_, &wait_status_, WNOHANG) == pid_) ended_ = true;
        return ended_;
    }

    // A call to the tray item's connection.
    GVariant* call_item(const std::string& path, const char* interface, const char* method, GVariant* parameters,
                   const char* reply_type) {
        GError* error = nullptr;
        // Synchronous, with the default timeout (-1), and a reply not of reply_type counts as
        // failure. Failure records a non-fatal test failure and returns null. A non-null reply
        // belongs to the caller, who must unref it.
        GVariant* reply =
            g_dbus_connection_call_sync(bus_, item_.bus_name.c_str(), path.c_str(), interface, method, parameters,
                                        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (reply == nullptr) ADD_FAILURE() << method << " failed: " << error_text(error);
        return reply;
    }

    std::string read_menu_path() {
        // Properties.Get wraps the value in a variant, hence the "(v)" reply type.
        GVariant* reply = call_item(item_.path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
        if (reply == nullptr) return {};
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // A Menu value that is not an object path becomes an empty string, and SetUp rejects that.
        std::string path = g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(value, nullptr)
                                                                                   : "";
        g_variant_unref(value);
        g_variant_unref(reply);
        return path;
    }

    // The top level of the exported menu, in order.
    std::vector<MenuEntry> menu_entries() {
        // An empty, null-terminated list of property names asks for every property.
        const gchar* all_properties[] = {nullptr};
        // Parent 0 is the root, and depth -1 means no depth limit. The reply is a revision number
        // followed by the root as (id, properties, children).
        GVariant* reply = call_item(menu_path_, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii^as)", 0, -1, all_properties), "(u(ia{sv}av))");
        std::vector<MenuEntry> entries;
        if (reply == nullptr) return entries;
        // Child 1 of the reply is the root node, and child 2 of the root is its children array.
        GVariant* root = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize index = 0; index < g_variant_n_children(children); ++index) {
            GVariant* boxed = g_variant_get_child_value(children, index);
            // Each child is wrapped in a variant and must be unwrapped to reach its (id,
            // properties, children) tuple.
            GVariant* child = g_variant_get_variant(boxed);
            GVariant* properties = g_variant_get_child_value(child, 1);
            // Starts as a standard, enabled entry with no label or shortcut.
            MenuEntry entry{0, "standard", "", true, ""};
            g_variant_get_child(child, 0, "i", &entry.id);
            // Absent properties have their default values.
            const gchar* text = nullptr;
            if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
            if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
            // Removes every underscore, so "_Quit" compares as "Quit".
            std::erase(entry.label, '_');
            gboolean enabled = TRUE;
            if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
            // Returns null when shortcut is absent or not an array of string arrays, which leaves
            // the shortcut empty. A returned value is owned here and freed below.
            if (GVariant* shortcut = g_variant_lookup_value(properties, "shortcut", G_VARIANT_TYPE("aas"))) {
                // One combination is expected; further ones would be alternatives.
                if (g_variant_n_children(shortcut) > 0) {
                    GVariant* keys = g_variant_get_child_value(shortcut, 0);
                    // Keys are joined in order, so ["Alt", "Shift", "c"] becomes "Alt+Shift+c".
                    // The "+" goes only before the second and later keys.
                    for (gsize key = 0; key < g_variant_n_children(keys); ++key) {
                        const gchar* name = nullptr;
                        g_variant_get_child(keys, key, "&s", &name);
                        if (!entry.shortcut.empty()) entry.shortcut += "+";
                        entry.shortcut += name;
                    }
                    g_variant_unref(keys);
                }
                g_variant_unref(shortcut);
            }
            // The borrowed strings were copied into std::string, so each value obtained above can
            // now be released.
            entries.push_back(entry);
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(reply);
        return entries;
    }

    // Clicks the entry with this label the way a panel does.
    void click(const std::string& label) {
        // The layout is fetched anew on every click, so the id sent is the current one.
        std::vector<MenuEntry> entries = menu_entries();
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const MenuEntry& candidate) { return candidate.label == label; });
        // An ASSERT inside a void helper returns only from click, not from the test, and the
        // calling test carries on.
        ASSERT_NE(entry, entries.end()) << "no menu entry \"" << label << "\"";
        // Event takes the item id, the event name, a data variant and a timestamp. "clicked" is
        // the event sent when an item is activated, and the data and timestamp are zero.
        GVariant* reply = call_item(menu_path_, "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", entry->id, "clicked", g_variant_new_int32(0), 0u), "()");
        if (reply != nullptr) g_variant_unref(reply);
    }

    // Tries to grab the pointer on the test's own connection and lets it go
    // at once; AlreadyGrabbed means another client holds it.
    int try_pointer_grab() {
        Display* display = input_.display();
        // Succeeds only while no other client holds the pointer, which makes it a probe for the
        // loupe's grab.
        int result = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync,
                                  GrabModeAsync, None, None, CurrentTime);
        // Released at once so the probe itself never stands in the way of the program's grab.
        if (result == GrabSuccess) XUngrabPointer(display, CurrentTime);
        XSync(display, False);
        return result;
    }

    // The program's main window (a top-level window with its title and pid).
    Window main_window() {
        Display* display = input_.display();
        // _NET_WM_PID separates the program's windows from other clients' windows that share the
        // title.
        Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
        Window root_return, parent;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = None;
        // Only direct children of the root are searched, and an empty list leaves found as None.
        if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return None;
        for (unsigned index = 0; index < count && found == None; ++index) {
            char* name = nullptr;
            bool titled = XFetchName(display, children[index], &name) && name != nullptr && name == std::string(kWindowTitle);
            if (name != nullptr) XFree(name);
            Atom type;
            int format;
            unsigned long items, remaining;
            unsigned char* value = nullptr;
            // Reads one 32-bit CARDINAL. Xlib hands back format-32 data as longs, hence the cast
            // to unsigned long.
            bool ours = XGetWindowProperty(display, children[index], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                                           &format, &items, &remaining, &value) == Success &&
                        value != nullptr && items == 1 &&
                        *reinterpret_cast<unsigned long*>(value) == static_cast<unsigned long>(pid_);
            if (value != nullptr) XFree(value);
            // Title and pid alone would also match the program's helper windows, so those are
            // excluded.
            if (titled && ours && !helper_window(children[index])) found = children[index];
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    // GDK's hidden client leader (its own leader) and the XEmbed tray
    // icon's plug bear the program's name too.
    bool helper_window(Window window) {
        Display* display = input_.display();
        // Reads a property's first 32-bit item. The pair tells whether the property exists at all
        // and gives that item, or None.
        auto property = [&](const char* name) {
            Atom type = None;
            int format;
            unsigned long items, remaining;
            unsigned char* value = nullptr;
            XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, AnyPropertyType,
                               &type, &format, &items, &remaining, &value);
            Window first = (value != nullptr && items == 1 && format == 32) ? *reinterpret_cast<Window*>(value) : None;
            if (value != nullptr) XFree(value);
            return std::pair{type != None, first};
        };
        // A window is treated as a helper if it carries XEmbed info or names itself as its own
        // client leader.
        return property("_XEMBED_INFO").first || property("WM_CLIENT_LEADER").second == window;
    }

    int map_state(Window window) {
        XWindowAttributes attributes{};
        // A window that can no longer be queried reads as unmapped.
        if (!XGetWindowAttributes(input_.display(), window, &attributes)) return IsUnmapped;
        return attributes.map_state;
    }

    // Asks the window to close, as a window manager's close button does.
    void request_close(Window window) {
        Display* display = input_.display();
        // A WM_PROTOCOLS message carrying WM_DELETE_WINDOW is the ICCCM close request. What
        // closing does is up to the program.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask, the event goes only to the client that created the window.
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    }

    FakeInput input_;
    GDBusConnection* bus_ = nullptr;
    std::unique_ptr<Watcher> watcher_;
    std::string home_;
    GPid pid_ = 0;
    bool ended_ = false;
    int wait_status_ = 0;
    TrayItem item_;
    std::string menu_path_;
};

TEST_F(TrayMenuTest, MenuHoldsTheFourEntriesInOrderAllEnabled) {
    std::vector<MenuEntry> entries = menu_entries();
    // ASSERT rather than EXPECT, so a wrong count stops the test before expected is read out of
    // range.
    ASSERT_EQ(entries.size(), 4u);
    struct Expected {
        const char* type;
        const char* label;
        const char* shortcut;
    };
    const Expected expected[] = {{"standard", "Pick a colour", "Alt+Shift+c"},
                                 {"standard", "Show history", ""},
                                 {"separator", "", ""},
                                 {"standard", "Quit Color ZIVQ", ""}};
    for (size_t index = 0; index < entries.size(); ++index) {
        SCOPED_TRACE("entry " + std::to_string(index));
        EXPECT_EQ(entries[index].type, expected[index].type);
        // A separator's label is not compared.
        if (entries[index].type != "separator") {
            EXPECT_EQ(entries[index].label, expected[index].label);
        }
        // The tray host shows the shortcut beside the item.
        EXPECT_EQ(entries[index].shortcut, expected[index].shortcut);
        EXPECT_TRUE(entries[index].enabled);
    }
}

TEST_F(TrayMenuTest, PickAColourOpensTheLoupeAndEscapeClosesIt) {
    Display* display = input_.display();
    // Starting with a free pointer means a later AlreadyGrabbed can be put down to the pick.
    ASSERT_EQ(try_pointer_grab(), GrabSuccess) << "the pointer is held before the pick";
    // The loupe maps its window only once it holds the pointer, so the probe
    // below never races the loupe's own grab.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    click("Pick a colour");

    Window loupe = None;
    ASSERT_TRUE(eventually([&] {
        while (loupe == None && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // The first override-redirect window mapped after the click is taken to be the loupe.
            if (event.type == MapNotify && event.xmap.override_redirect) loupe = event.xmap.window;
        }
        return loupe != None;
    })) << "no loupe appeared";
    EXPECT_EQ(try_pointer_grab(), AlreadyGrabbed);

    // A press and a release, as a real key stroke gives.
    input_.key(XK_Escape, true);
    input_.key(XK_Escape, false);
    // The grab probe repeats until the pointer is free again.
    EXPECT_TRUE(eventually([&] { return try_pointer_grab() == GrabSuccess; })) << "Escape left the pointer grabbed";
    EXPECT_FALSE(program_ended());
}

TEST_F(TrayMenuTest, ShowHistoryBringsBackTheClosedWindow) {
    Window window = None;
    ASSERT_TRUE(eventually([&] {
        // The window can exist before it is mapped, so both conditions are polled together.
        window = main_window();
        return window != None && map_state(window) == IsViewable;
    })) << "the main window never showed";

    request_close(window);
    // A destroyed window would also read as unmapped, because map_state falls back to IsUnmapped.
    // The viewable check after the click tells hiding apart from destruction.
    ASSERT_TRUE(eventually([&] { return map_state(window) == IsUnmapped; })) << "closing did not hide the window";
    EXPECT_FALSE(program_ended()) << "closing the window ended the program";

    click("Show history");
    EXPECT_TRUE(eventually([&] { return map_state(window) == IsViewable; })) << "the window stayed hidden";
}

TEST_F(TrayMenuTest, QuitEndsTheProgramWithStatusZero) {
    click("Quit Color ZIVQ");
    // program_ended reaps the program and fills wait_status_ for the checks below.
    ASSERT_TRUE(eventually([this] { return program_ended(); })) << "the program did not end";
    // If WIFEXITED is false, a signal ended the program, and its number is printed.
    ASSERT_TRUE(WIFEXITED(wait_status_)) << "ended by signal " << WTERMSIG(wait_status_);
    EXPECT_EQ(WEXITSTATUS(wait_status_), 0);
}

}  // namespace
