#pragma once
// The command bridge as the program sees it: one call from a page.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/app.hpp"

namespace zivq::shell {

// Answer to a call: the result as JSON text, or a rejection text.
using Reply = Result<std::string>;
using Responder = std::function<void(Reply)>;

struct Invoke {
    std::string command;
    nlohmann::json args;  // always an object
    AppHandle app;
    Responder respond;    // must be answered exactly once when handled
};

// Returns false for a call it does not take; the shell then rejects it.
using CommandHandler = std::function<bool(Invoke&)>;

// The shell's rejection texts.
std::string command_not_found_text(const std::string& command);
std::string missing_argument_text(const std::string& command, const std::string& argument);
std::string invalid_argument_text(const std::string& command, const std::string& argument,
                                  const std::string& detail);

}  // namespace zivq::shell
