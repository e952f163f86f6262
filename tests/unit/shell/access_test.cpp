/*
 * Runs the configured permission table through AccessControl::check for a table of callers, each
 * given as context, window label and web-view label (both set from the one window field). Commands
 * of the "family|name" form are allowed only where a grant matches all three; names without the
 * bar pass unchecked. Every refusal must mention the command it refused. A last test builds a
 * small table by hand to show that window and web-view patterns are globs.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "config/app_config.hpp"
#include "shell/access.hpp"

namespace zivq::shell {
namespace {

struct AccessCase {
    const char* name;
    const char* command;
    ExecutionContext context;
    const char* window;
    bool allowed;
    // Prints only the case name, so gtest failure output stays readable.
    friend void PrintTo(const AccessCase& c, std::ostream* out) { *out << c.name; }
};

class AccessDecision : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessDecision, FollowsTheConfiguredTable) {
    const AccessCase& c = GetParam();
    AccessControl access(config::permission_table());
    // The same label serves as window and web view, so the table cases test window grants only.
    Status decision = access.check(c.command, Caller{c.context, c.window, c.window});
    EXPECT_EQ(decision.ok(), c.allowed);
    if (!decision.ok()) {
        EXPECT_NE(decision.error().find(c.command), std::string::npos)
            << "the refusal names the command: " << decision.error();
    }
}

constexpr auto kLocal = ExecutionContext::Local;
constexpr auto kRemote = ExecutionContext::Remote;

// The name generator turns each case name into the test name, so a failing row is reported by its
// name.
INSTANTIATE_TEST_SUITE_P(
    Table, AccessDecision,
    ::testing::Values(
        AccessCase{"event_listen_from_main", "event|listen", kLocal, "main", true},
        AccessCase{"event_unlisten_from_main", "event|unlisten", kLocal, "main", true},
        AccessCase{"event_emit_to_from_main", "event|emit_to", kLocal, "main", true},
        AccessCase{"window_title_query", "window|title", kLocal, "main", true},
        AccessCase{"window_inner_size_query", "window|inner_size", kLocal, "main", true},
        AccessCase{"app_version_query", "app|version", kLocal, "main", true},
        AccessCase{"menu_family_granted", "menu|set_accelerator", kLocal, "main", true},
        AccessCase{"tray_family_granted", "tray|set_temp_dir_path", kLocal, "main", true},
        AccessCase{"clipboard_write_refused", "clipboard|write_text", kLocal, "main", false},
        AccessCase{"shortcut_register_refused", "global-shortcut|register", kLocal, "main", false},
        AccessCase{"opener_refused", "opener|open_url", kLocal, "main", false},
        AccessCase{"window_close_refused", "window|close", kLocal, "main", false},
        AccessCase{"window_hide_refused", "window|hide", kLocal, "main", false},
        AccessCase{"window_set_title_refused", "window|set_title", kLocal, "main", false},
        AccessCase{"window_set_size_refused", "window|set_size", kLocal, "main", false},
        AccessCase{"app_exit_refused", "app|exit", kLocal, "main", false},
        AccessCase{"webview_zoom_refused", "webview|set_webview_zoom", kLocal, "main", false},
        AccessCase{"unknown_builtin_refused", "event|nonexistent", kLocal, "main", false},
        AccessCase{"other_window_refused", "event|listen", kLocal, "settings", false},
        AccessCase{"label_prefix_is_not_main", "event|listen", kLocal, "main2", false},
        AccessCase{"empty_label_refused", "event|listen", kLocal, "", false},
        AccessCase{"remote_page_refused", "event|listen", kRemote, "main", false},
        AccessCase{"program_command_not_checked", "get_view", kLocal, "main", true},
        AccessCase{"program_command_other_window", "copy_text", kLocal, "settings", true},
        AccessCase{"program_command_remote", "pick_color", kRemote, "other", true}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

// Grant fields are command, context, window patterns, web-view patterns.
TEST(AccessControl, WindowPatternsAreGlobs) {
    PermissionTable table;
    // "tool-*" matches "tool-colours" but not "main"; the web-view label "x" plays no part here.
    table.resolved.push_back({"event|listen", ExecutionContext::Local, {"tool-*"}, {}});
    table.resolved.push_back({"event|emit", ExecutionContext::Local, {}, {"preview"}});
    AccessControl access(table);
    EXPECT_TRUE(access.check("event|listen", {ExecutionContext::Local, "tool-colours", "x"}).ok());
    EXPECT_FALSE(access.check("event|listen", {ExecutionContext::Local, "main", "x"}).ok());
    // A web-view pattern grants on its own when the window pattern list is empty.
    EXPECT_TRUE(access.check("event|emit", {ExecutionContext::Local, "main", "preview"}).ok());
    // With no window patterns only the web-view label decides, and "main" does not match
    // "preview".
    EXPECT_FALSE(access.check("event|emit", {ExecutionContext::Local, "main", "main"}).ok());
}

}  // namespace
}  // namespace zivq::shell
