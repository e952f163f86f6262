// The real shell under a display (run through scripts/desktop-session.sh):
// a driver program shows a test page whose script calls the bridge, and the
// test reads what the driver and the page observed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <X11/Xlib.h>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using nlohmann::json;

// A driver process with a pipe to its stdin and one from its stdout.
class Driver {
public:
    // With `merge_stderr` the driver's standard error joins its output lines.
    Driver(const std::string& mode, const std::string& app_id, bool merge_stderr = false) {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        if (merge_stderr) posix_spawn_file_actions_adddup2(&actions, from_child[1], 2);
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        std::vector<std::string> args = {ZIVQ_SHELL_DRIVER, mode, app_id};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, ZIVQ_SHELL_DRIVER, &actions, nullptr, argv.data(), environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        stdin_ = to_child[1];
        stdout_ = from_child[0];
    }
    ~Driver() {
        if (stdin_ >= 0) close(stdin_);
        if (stdout_ >= 0) close(stdout_);
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Reads lines until one starts with `prefix`; returns its rest, or
    // nothing when the driver's output ended first. A driver that stays
    // silent for a minute is stuck (a broken bridge never answers): it is
    // ended so the test fails instead of hanging.
    std::optional<std::string> until(const std::string& prefix) {
        for (;;) {
            std::size_t newline;
            while ((newline = pending_.find('\n')) != std::string::npos) {
                std::string text = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                lines.push_back(text);
                if (text.rfind(prefix, 0) == 0) return text.substr(prefix.size());
            }
            pollfd ready{stdout_, POLLIN, 0};
            if (poll(&ready, 1, 60'000) <= 0) {
                lines.push_back("(driver silent for 60 s, ended)");
                kill(pid_, SIGKILL);
                return std::nullopt;
            }
            char buffer[4096];
            ssize_t got = read(stdout_, buffer, sizeof buffer);
            if (got <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    void say(const std::string& text) {
        std::string line = text + "\n";
        if (write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
    }
    // Waits for the process; its exit status, or -1 when it did not exit normally.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> lines;

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string pending_;
    bool waited_ = false;
};

std::string unique_app_id() {
    static int counter = 0;
    return "app.zivq.shelltest.p" + std::to_string(getpid()) + "n" + std::to_string(++counter);
}

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

// Everything one run of the bridge scenario showed.
struct Scenario {
    std::vector<std::string> lines;
    json page;
    json window;
    std::string pixel;      // hex colour inside the window on the screenshot
    std::string clipboard;  // read with xclip while the driver ran
    std::optional<std::string> resized, after_close;
    std::optional<std::string> final_uri;
    int second_launch_exit = -1;
    bool reopened = false;
    int exit_code = -1;

    bool has_line(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

Scenario run_bridge_scenario() {
    Scenario scenario;
    std::string app_id = unique_app_id();
    Driver driver("bridge", app_id);
    if (auto page = driver.until("page ")) scenario.page = json::parse(*page, nullptr, false);
    if (auto window = driver.until("window ")) scenario.window = json::parse(*window, nullptr, false);
    if (driver.until("ready") && scenario.window.is_object()) {
        std::filesystem::create_directories(ZIVQ_SOURCE_DIR "/artifacts");
        std::string shot = ZIVQ_SOURCE_DIR "/artifacts/shell-window.png";
        run("import -window root " + shot);
        int x = scenario.window.value("x", 0) + 300;
        int y = scenario.window.value("y", 0) + 20;
        scenario.pixel = run("convert " + shot + " -format '%[hex:p{" + std::to_string(x) + "," +
                             std::to_string(y) + "}]' info:");
        scenario.clipboard = run("xclip -o -selection clipboard");
        driver.say("continue");
        scenario.resized = driver.until("resized ");
        scenario.after_close = driver.until("after-close ");
        if (driver.until("waiting-for-reopen")) {
            Driver second("bridge", app_id);
            scenario.second_launch_exit = second.wait();
            scenario.final_uri = driver.until("uri ");
            scenario.reopened = driver.until("reopen").has_value();
        }
    }
    driver.until("exit ");
    scenario.exit_code = driver.wait();
    scenario.lines = driver.lines;
    return scenario;
}

class DesktopShell : public ::testing::Test {
protected:
    // Xvfb resets when its last client leaves, and a driver starting during
    // the reset finds no display: this connection stays open meanwhile.
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY") == nullptr) return;
        // The previous test program may have just left and started a reset.
        for (int attempt = 0; attempt < 50 && display_ == nullptr; ++attempt) {
            display_ = XOpenDisplay(nullptr);
            if (display_ == nullptr) usleep(100'000);
        }
    }
    static void TearDownTestSuite() {
        if (display_ != nullptr) XCloseDisplay(display_);
        display_ = nullptr;
    }
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display: run under scripts/desktop-session.sh";
        ASSERT_NE(display_, nullptr) << "cannot open the display " << std::getenv("DISPLAY");
    }
    static inline Display* display_ = nullptr;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST_F(DesktopShell, PageCallsReachTheProgramAndThePermissionTable) {
    Scenario scenario = run_bridge_scenario();
    const json& page = scenario.page;
    ASSERT_TRUE(page.is_object()) << joined(scenario.lines);
    ASSERT_FALSE(page.contains("crashed")) << page.dump(2);

    EXPECT_TRUE(page["bridgeFrozen"].get<bool>());
    // Program commands: result, rejection text, unknown name, argument checks.
    EXPECT_EQ(page["echo"]["resolved"], json::parse(R"({"text":"héllo","n":3,"list":[1,null]})"));
    EXPECT_EQ(page["noArgs"]["resolved"], json::object());
    EXPECT_EQ(page["failing"]["rejected"], "deliberate failure");
    EXPECT_EQ(page["unknown"]["rejected"], "command no_such_command not found");
    EXPECT_EQ(page["badArgs"]["rejected"], "invalid args `args` for command `echo`: expected an object");
    EXPECT_NE(page["withoutKey"].value("rejected", ""), "") << page["withoutKey"].dump();
    // A call is answered once, also from another thread.
    EXPECT_EQ(page["answeredTwice"]["resolved"], 1);
    EXPECT_EQ(page["fromWorker"]["resolved"], json::parse(R"({"worker":true})"));
    // The opener's failure comes back as its text.
    EXPECT_NE(page["openNoHandler"].value("rejected", ""), "") << page["openNoHandler"].dump();

    EXPECT_EQ(page["documentType"], "text/html");
    EXPECT_EQ(page["styleApplied"], "rgb(31, 138, 112)");
    EXPECT_EQ(page["missingAsset"], "failed");

    // Events: one emitted by a worker thread, one by the page itself.
    EXPECT_EQ(page["workerEvent"]["event"], "state-changed");
    EXPECT_EQ(page["workerEvent"]["id"], page["listenIds"]["state-changed"]);
    EXPECT_EQ(page["workerEvent"]["payload"], json::parse(R"({"from":"worker","n":42,"text":"a\"b</script>"})"));
    EXPECT_TRUE(page["listenIds"]["state-changed"].is_number());
    EXPECT_EQ(page["pageEvent"]["payload"], json::parse(R"({"from":"page"})"));
    EXPECT_EQ(page["pageEvent"]["id"], page["listenIds"]["page-ping"]);
    EXPECT_TRUE(page["badEventName"].contains("rejected"));
    // Only the listener still subscribed got only the event sent to its window.
    EXPECT_EQ(page["unlisten"]["resolved"], nullptr);
    EXPECT_EQ(page["orderSeen"], json::array({"kept:2"}));
    EXPECT_TRUE(scenario.has_line("worker posted=1 emitted=1")) << joined(scenario.lines);

    // Granted queries answer; granted commands this shell lacks say so.
    EXPECT_EQ(page["title"]["resolved"], "Shell Test");
    EXPECT_EQ(page["innerSize"]["resolved"], json::parse(R"({"width":380,"height":560})"));
    EXPECT_EQ(page["appVersion"]["resolved"], "9.8.7");
    EXPECT_EQ(page["grantedNotAvailable"].value("rejected", ""),
              "command tray|get_by_id is allowed but not available in this shell");

    // Everything outside the table is refused with a text naming the command.
    for (const char* command : {"clipboard|write_text", "window|close", "window|set_title", "app|exit",
                                "opener|open_url", "global-shortcut|register"}) {
        const json& outcome = page["refused"][command];
        EXPECT_EQ(outcome.value("rejected", ""),
                  "command " + std::string(command) + " not allowed for window \"main\" by the permission table")
            << outcome.dump();
    }
    // The refused clipboard writes left the program's own copy in place: the
    // table's, and one of a text with U+0000, which the clipboard would cut short.
    EXPECT_TRUE(page["copied"].contains("resolved")) << page["copied"].dump();
    EXPECT_EQ(page["copiedWithNul"].value("rejected", ""),
              "the clipboard cannot hold text that contains a NUL character (U+0000)")
        << page["copiedWithNul"].dump();
    EXPECT_EQ(scenario.clipboard, "zivq clipboard check");
}

TEST_F(DesktopShell, WindowStartsAtItsSizeKeepsItsMinimumAndHidesOnClose) {
    Scenario scenario = run_bridge_scenario();
    ASSERT_TRUE(scenario.window.is_object()) << joined(scenario.lines);
    EXPECT_TRUE(scenario.has_line("setup window-exists=1")) << "the window exists before setup runs";
    EXPECT_TRUE(scenario.has_line("tray ok")) << joined(scenario.lines);
    EXPECT_EQ(scenario.window["width"], 380);
    EXPECT_EQ(scenario.window["height"], 560);
    // The page really drew: its background colour is on the screen.
    EXPECT_EQ(scenario.pixel, "1F8A70");
    EXPECT_EQ(scenario.resized, "340x420") << "asked for 200x200";
    EXPECT_TRUE(scenario.has_line("close-requested main"));
    EXPECT_EQ(scenario.after_close, "exists=1 visible=0");
    // The page tried to navigate away and to open a window: neither happened.
    EXPECT_EQ(scenario.final_uri, "zivq://localhost/index.html");
    EXPECT_EQ(scenario.page["openedWindow"], false);
}

TEST_F(DesktopShell, MainThreadWorkSecondLaunchAndExitCode) {
    Scenario scenario = run_bridge_scenario();
    EXPECT_TRUE(scenario.has_line("run-on-main-from-main immediate")) << joined(scenario.lines);
    EXPECT_TRUE(scenario.has_line("run-on-main-from-worker main")) << joined(scenario.lines);
    EXPECT_EQ(scenario.second_launch_exit, 0);
    EXPECT_TRUE(scenario.reopened) << joined(scenario.lines);
    EXPECT_TRUE(scenario.has_line("exit-requested"));
    EXPECT_TRUE(scenario.has_line("run-on-main-after-loop the event loop has ended")) << joined(scenario.lines);
    EXPECT_EQ(scenario.exit_code, 7);
}

TEST_F(DesktopShell, FailedSetupEndsTheProgramWithItsText) {
    Driver driver("setup-fails", unique_app_id(), true);
    std::optional<std::string> code = driver.until("exit ");
    int status = driver.wait();
    EXPECT_NE(status, 0);
    EXPECT_EQ(code, std::to_string(status));
    auto has = [&](const std::string& line) {
        return std::find(driver.lines.begin(), driver.lines.end(), line) != driver.lines.end();
    };
    EXPECT_TRUE(has("setup window-exists=1"));
    EXPECT_TRUE(has("error while setting up Shell Test: deliberate setup failure")) << joined(driver.lines);
}

TEST_F(DesktopShell, GlobalShortcutAndCtrlQQuit) {
    Driver driver("quit", unique_app_id());
    EXPECT_EQ(driver.until("shortcut-registered "), "ok");
    ASSERT_TRUE(driver.until("ready")) << joined(driver.lines);
    // The shortcut fires wherever the pointer is; press and release both arrive.
    run("xdotool mousemove 900 700 key alt+shift+F9");
    EXPECT_TRUE(driver.until("shortcut Alt+Shift+F9 pressed")) << joined(driver.lines);
    EXPECT_TRUE(driver.until("shortcut Alt+Shift+F9 released")) << joined(driver.lines);
    // Without a window manager the keyboard focus follows the pointer.
    std::string window = run("xdotool search --name '^Shell Test$' | head -n 1");
    ASSERT_FALSE(window.empty());
    run("xdotool mousemove --window " + window + " 100 100 key ctrl+q");
    EXPECT_TRUE(driver.until("exit-requested")) << joined(driver.lines);
    EXPECT_EQ(driver.until("exit "), "0");
    EXPECT_EQ(driver.wait(), 0);
}

}  // namespace
