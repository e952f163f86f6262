#pragma once
// Builds and runs the desktop shell (GTK 3 + WebKitGTK).
#include <functional>
#include <memory>
#include <string>

#include "platform/global_shortcuts.hpp"
#include "shell/app.hpp"
#include "shell/commands.hpp"
#include "shell/context.hpp"

namespace zivq::shell {

using SetupHandler = std::function<Status(const AppHandle&)>;
using ShortcutHandler =
    std::function<void(const AppHandle&, const std::string& accelerator, platform::ShortcutState)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using AppEventHandler = std::function<void(const AppHandle&, AppEvent)>;

class BuiltApp {
public:
    virtual ~BuiltApp() = default;
    // Runs the event loop on this (the main) thread; returns the exit code.
    virtual int run(AppEventHandler on_app_event) = 0;
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;

    Builder& clipboard();
    Builder& opener();
    Builder& global_shortcut(ShortcutHandler handler);
    Builder& setup(SetupHandler handler);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& invoke_handler(CommandHandler handler);
    // Consumes the builder's settings.
    Result<std::unique_ptr<BuiltApp>> build(AppContext context);

private:
    struct Settings;
    std::unique_ptr<Settings> settings_;
};

}  // namespace zivq::shell
