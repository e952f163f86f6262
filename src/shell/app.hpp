#pragma once
// The application handle: what the program asks of the desktop shell.
// Implemented by the GTK shell (shell/gtk) and by the test fakes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "base/result.hpp"

namespace zivq::shell {

class App;
using AppHandle = std::shared_ptr<App>;

// A raw RGBA image, 4 bytes per pixel, kept in the executable.
struct Icon {
    const std::uint8_t* rgba = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct MenuEntry {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string text;
    std::string accelerator;  // empty: none
};

struct TrayIconSpec {
    std::string id;
    std::string tooltip;
    std::vector<MenuEntry> menu;
    Icon icon;
    bool menu_on_left_click = true;
    std::function<void(const AppHandle&, const std::string& item_id)> on_menu;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
};

struct WindowEvent {
    enum class Kind { CloseRequested, Other };
    Kind kind = Kind::Other;
    // Set through prevent_close() by the handler of a close request.
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

enum class AppEvent { Reopen, ExitRequested, Other };

// Told whether a global shortcut was registered.
using ShortcutOutcome = std::function<void(const AppHandle&, const Status& registered)>;
// Receives the outcome of a clipboard write.
using ClipboardDone = std::function<void(Status)>;

// The shell's typed slot for program state: set once, then read by any thread.
class ManagedState {
public:
    void set(std::type_index type, std::shared_ptr<void> value) {
        std::lock_guard lock(mutex_);
        values_.emplace(type, std::move(value));
    }
    std::shared_ptr<void> get(std::type_index type) const {
        std::lock_guard lock(mutex_);
        auto found = values_.find(type);
        return found == values_.end() ? nullptr : found->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

class App : public std::enable_shared_from_this<App> {
public:
    virtual ~App() = default;

    AppHandle handle() { return shared_from_this(); }

    // Managed state: handed over once by setup.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        managed_.set(typeid(T), std::move(value));
    }
    // Asking before the state was handed over is a programming error.
    template <class T>
    T& state() const {
        auto value = managed_.get(typeid(T));
        if (!value) {
            std::fprintf(stderr, "state requested before it was managed\n");
            std::abort();
        }
        return *static_cast<T*>(value.get());
    }

    // Sends an event with a JSON payload to every web view. Any thread.
    virtual Status emit(const std::string& event, const std::string& payload_json) = 0;
    // Replaces the clipboard's content with a text. Main thread. `done`
    // gets the outcome exactly once, on the main thread: at once, or later
    // where the desktop takes the clipboard only from the window with the
    // keyboard focus and the copy waits for a window of the program to get it.
    virtual void write_clipboard(const std::string& text, ClipboardDone done) = 0;
    // Opens a URL with the desktop's default handler. Any thread.
    virtual Status open_url(const std::string& url) = 0;
    // Runs `work` at once on the main thread, posts it from other threads;
    // fails once the event loop has ended.
    virtual Status run_on_main(std::function<void()> work) = 0;
    // Ends the event loop; the process exits with `code`.
    virtual void exit(int code) = 0;
    // The window with that label, or nullptr.
    virtual std::shared_ptr<Window> window(const std::string& label) = 0;
    // Registers a global shortcut with the shell's global-shortcut service,
    // without waiting for the desktop, which may confirm it late. `on_outcome`
    // gets the outcome once, on the main thread, perhaps before this returns.
    // Main thread.
    virtual void register_shortcut(const std::string& accelerator, ShortcutOutcome on_outcome) = 0;
    // The application data directory (not created).
    virtual Result<std::filesystem::path> app_data_dir() = 0;
    // Creates a tray icon with its menu; kept until the program ends.
    virtual Status add_tray_icon(TrayIconSpec tray) = 0;

private:
    ManagedState managed_;
};

}  // namespace zivq::shell
