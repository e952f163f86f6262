/*
 * Builder collects optional services and handlers into a Settings object, and build combines them
 * with an AppContext into a GTK shell wrapped as a BuiltApp. build first checks the context: the
 * application identifier must be valid and every window's page must be among the assets. It then
 * initialises GTK and makes a fresh random bridge key. Only after all three succeed does it move
 * the settings, context and key into a shared GtkShell. After a successful build the Builder holds
 * empty settings again, so a second build starts with no services or handlers.
 */
#include "shell/builder.hpp"

#include <gtk/gtk.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>

#include "base/system_error.hpp"
#include "shell/gtk/shell_app.hpp"

namespace zivq::shell {

// Settings is exactly the GTK shell's settings, so build can move it straight into the shell's
// constructor.
struct Builder::Settings : gtk::ShellSettings {};

namespace {

// Keeps the shell alive through a shared pointer for as long as the built app exists; run hands
// over to the shell's run, which blocks inside g_application_run until the loop ends.
class GtkBuiltApp final : public BuiltApp {
public:
    explicit GtkBuiltApp(std::shared_ptr<gtk::GtkShell> shell) : shell_(std::move(shell)) {}
    int run(AppEventHandler on_app_event) override { return shell_->run(std::move(on_app_event)); }

private:
    std::shared_ptr<gtk::GtkShell> shell_;
};

// 32 random bytes as hexadecimal: the key a page must send with every call.
Result<std::string> make_bridge_key() {
    unsigned char bytes[32];
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked or be interrupted by a signal, so the loop asks
    // again for the remaining bytes and retries on EINTR; any other error ends the build.
    while (filled < sizeof bytes) {
        ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail("could not make the command bridge's key: " + system_error_text(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    std::string key;
    // Each byte becomes two lowercase hex digits, so the key is always 64 characters; pair has
    // room for the two digits and the terminating NUL.
    for (unsigned char byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        key += pair;
    }
    return key;
}

Status check_context(const AppContext& context) {
    if (!g_application_id_is_valid(context.identity.identifier.c_str()))
        return fail("\"" + context.identity.identifier + "\" is not a valid application identifier");
    for (const WindowConfig& window : context.windows) {
        // Asset paths start with '/', so a page written as "index.html" is looked up as
        // "/index.html", and an empty page as "/".
        std::string path = window.page.empty() || window.page[0] != '/' ? "/" + window.page : window.page;
        if (context.assets.find(path) == nullptr)
            return fail("the page " + window.page + " of window " + window.label + " is not among the assets");
    }
    return success();
}

}  // namespace

Builder::Builder() : settings_(std::make_unique<Settings>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::clipboard() {
    settings_->clipboard = true;
    return *this;
}

Builder& Builder::opener() {
    settings_->opener = true;
    return *this;
}

Builder& Builder::global_shortcut(ShortcutHandler handler) {
    settings_->on_shortcut = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHandler handler) {
    settings_->setup = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    settings_->on_window_event = std::move(handler);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    settings_->on_command = std::move(handler);
    return *this;
}

Result<std::unique_ptr<BuiltApp>> Builder::build(AppContext context) {
    // A bad context is reported before GTK opens the display, and the key is made only once the
    // display is open.
    if (Status valid = check_context(context); !valid) return fail(valid.error());
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    Result<std::string> key = make_bridge_key();
    if (!key) return fail(key.error());
    auto shell = std::make_shared<gtk::GtkShell>(std::move(*settings_), std::move(context),
                                                 std::move(key.value()));
    // The old settings were moved into the shell; fresh ones leave the builder usable without the
    // moved-from handlers.
    settings_ = std::make_unique<Settings>();
    return std::unique_ptr<BuiltApp>(std::make_unique<GtkBuiltApp>(std::move(shell)));
}

}  // namespace zivq::shell
