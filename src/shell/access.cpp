/*
 * Decides whether a page may call a command. Commands without "|" always pass. A built-in one
 * passes only when some grant for that exact name has the caller's execution context and a window
 * or web-view glob that matches the caller's label. The constructor groups the table's resolved
 * grants by command once, so each check looks up a single list.
 */
#include "shell/access.hpp"

#include <fnmatch.h>

namespace zivq::shell {
namespace {

// The patterns are matched with no flags, so '*' and '?' also match '/' and a leading '.'.
bool matches_any(const std::vector<std::string>& patterns, const std::string& label) {
    for (const std::string& pattern : patterns)
        if (fnmatch(pattern.c_str(), label.c_str(), 0) == 0) return true;
    return false;
}

bool grant_allows(const Grant& grant, const Caller& caller) {
    if (grant.context != caller.context) return false;
    return matches_any(grant.windows, caller.window_label) ||
           matches_any(grant.webviews, caller.webview_label);
}

}  // namespace

bool is_builtin_command(std::string_view command) {
    return command.find('|') != std::string_view::npos;
}

std::string command_refused_text(std::string_view command, const Caller& caller) {
    return "command " + std::string(command) + " not allowed for window \"" +
           caller.window_label + "\" by the permission table";
}

AccessControl::AccessControl(const PermissionTable& table) {
    for (const Grant& grant : table.resolved) grants_[grant.command].push_back(grant);
}

Status AccessControl::check(std::string_view command, const Caller& caller) const {
    if (!is_builtin_command(command)) return success();
    auto found = grants_.find(std::string(command));
    if (found != grants_.end())
        for (const Grant& grant : found->second)
            if (grant_allows(grant, caller)) return success();
    return fail(command_refused_text(command, caller));
}

}  // namespace zivq::shell
