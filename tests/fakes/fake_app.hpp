/*
 * Two fakes stand in for the shell's handles. FakeWindow logs each window request by name, and
 * FakeApp logs emits, clipboard text, opened URLs, the exit code, shortcut registrations and tray
 * icons behind one mutex, and hands tests copies through its accessors. A non-empty error string
 * among the public fields makes the matching call fail with that text instead of succeeding.
 * Callbacks the program passes in (clipboard completion, shortcut outcome, on_open_url) run after
 * the mutex is released, so they may call back into the fake.
 */
#pragma once
// A test double of the shell's application handle: records what the program
// asks of it and runs main-thread work at once.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"

namespace zivq::testing {

class FakeWindow final : public shell::Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    Status show() override { return record("show"); }
    Status hide() override { return record("hide"); }
    Status unminimize() override { return record("unminimize"); }
    // Logged as "focus", which is the name failing must hold to make this request fail.
    Status set_focus() override { return record("focus"); }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Empty matches nothing, since every logged name is non-empty; it is read without the mutex,
    // so it is set before the window is used.
    std::string failing;  // a request name that fails

private:
    // The request is logged before the failure check, so requests() lists failed requests as well.
    Status record(const std::string& request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (request == failing) return fail(request + " failed");
        return success();
    }
    std::string label_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

class FakeApp final : public shell::App {
public:
    struct Emitted {
        std::string event;
        std::string payload;
    };

    static std::shared_ptr<FakeApp> create() { return std::make_shared<FakeApp>(); }

    Status emit(const std::string& event, const std::string& payload_json) override {
        std::lock_guard lock(mutex_);
        emitted_.push_back({event, payload_json});
        return success();
    }
    // Completes synchronously, after the lock is released; on error the earlier clipboard content
    // stays, so clipboard() still shows the previous text, or nothing.
    void write_clipboard(const std::string& text, shell::ClipboardDone done) override {
        Status outcome = success();
        {
            std::lock_guard lock(mutex_);
            if (clipboard_error.empty())
                clipboard_ = text;
            else
                outcome = fail(clipboard_error);
        }
        done(std::move(outcome));
    }
    // The URL is logged even when opening fails; on_open_url runs only on success and only once
    // the lock is released.
    Status open_url(const std::string& url) override {
        {
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
            if (!opener_error.empty()) return fail(opener_error);
        }
        if (on_open_url) on_open_url(url);
        return success();
    }
    // Runs the work on the calling thread before returning, whichever thread that is; with
    // loop_ended set, the work is dropped and the call fails.
    Status run_on_main(std::function<void()> work) override {
        if (loop_ended) return fail("the event loop has ended");
        work();
        return success();
    }
    void exit(int code) override {
        std::lock_guard lock(mutex_);
        exit_code_ = code;
    }
    // Only the label "main" resolves, and only while main_window is non-null; every other label
    // gives null.
    std::shared_ptr<shell::Window> window(const std::string& label) override {
        std::lock_guard lock(mutex_);
        if (label == "main" && main_window) return main_window;
        return nullptr;
    }
    // Answers at once, as an X11 grab does, unless the desktop answers late.
    void register_shortcut(const std::string& accelerator, shell::ShortcutOutcome on_outcome) override {
        {
            std::lock_guard lock(mutex_);
            shortcuts_.push_back(accelerator);
            // A second registration before an answer replaces the pending outcome, so the first
            // one is never answered.
            pending_shortcut_ = std::move(on_outcome);
        }
        if (!shortcut_answers_late) answer_shortcut();
    }
    // Gives the last registration its outcome: shortcut_error, or success.
    void answer_shortcut() {
        shell::ShortcutOutcome on_outcome;
        {
            std::lock_guard lock(mutex_);
            // Moved out and cleared under the lock, so a second call finds nothing and does
            // nothing; the outcome then runs unlocked.
            on_outcome = std::move(pending_shortcut_);
            pending_shortcut_ = nullptr;
        }
        if (on_outcome) on_outcome(handle(), shortcut_error.empty() ? success() : fail(shortcut_error));
    }
    Result<std::filesystem::path> app_data_dir() override {
        // Setting data_dir to nullopt plays a missing home directory.
        if (!data_dir) return fail("no home directory");
        return *data_dir;
    }
    Status add_tray_icon(shell::TrayIconSpec tray) override {
        std::lock_guard lock(mutex_);
        // A rejected tray is not recorded, so trays() lists only the accepted ones.
        if (!tray_error.empty()) return fail(tray_error);
        trays_.push_back(std::move(tray));
        return success();
    }

    std::vector<Emitted> emitted() {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    std::size_t emit_count() {
        std::lock_guard lock(mutex_);
        return emitted_.size();
    }
    std::optional<std::string> clipboard() {
        std::lock_guard lock(mutex_);
        return clipboard_;
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::optional<int> exit_code() {
        std::lock_guard lock(mutex_);
        return exit_code_;
    }
    std::vector<std::string> shortcuts() {
        std::lock_guard lock(mutex_);
        return shortcuts_;
    }
    std::vector<shell::TrayIconSpec> trays() {
        std::lock_guard lock(mutex_);
        return trays_;
    }

    // Knobs for tests.
    std::string clipboard_error;
    std::string opener_error;
    // Plays the browser: called with every URL that opens without error.
    std::function<void(const std::string& url)> on_open_url;
    std::string shortcut_error;
    // With true, registration leaves the outcome pending until the test calls answer_shortcut.
    bool shortcut_answers_late = false;
    std::string tray_error;
    bool loop_ended = false;
    // The path is only returned, never created.
    std::optional<std::filesystem::path> data_dir = std::filesystem::path("/nonexistent/zivq-test");
    std::shared_ptr<FakeWindow> main_window = std::make_shared<FakeWindow>("main");

private:
    std::mutex mutex_;
    std::vector<Emitted> emitted_;
    // Stays empty until a write succeeds.
    std::optional<std::string> clipboard_;
    std::vector<std::string> opened_;
    std::optional<int> exit_code_;
    std::vector<std::string> shortcuts_;
    shell::ShortcutOutcome pending_shortcut_;
    std::vector<shell::TrayIconSpec> trays_;
};

}  // namespace zivq::testing
