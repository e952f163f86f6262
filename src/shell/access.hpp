#pragma once
// Which built-in commands of the shell a page may call.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "shell/context.hpp"

namespace zivq::shell {

// Who made a call through the bridge.
struct Caller {
    ExecutionContext context = ExecutionContext::Local;
    std::string window_label;
    std::string webview_label;
};

// Built-in commands are named "family|command"; the program's own commands
// have no "|".
bool is_builtin_command(std::string_view command);

// The refusal text for a built-in command the table does not allow.
std::string command_refused_text(std::string_view command, const Caller& caller);

class AccessControl {
public:
    explicit AccessControl(const PermissionTable& table);
    // The program's own commands always pass. A built-in command passes when
    // the table grants it to a local page whose window (or web view) label
    // matches one of the grant's patterns.
    Status check(std::string_view command, const Caller& caller) const;

private:
    std::unordered_map<std::string, std::vector<Grant>> grants_;
};

}  // namespace zivq::shell
