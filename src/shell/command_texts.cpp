/*
 * Builds the rejection texts the shell returns for unknown commands and for bad arguments.
 */
#include "shell/commands.hpp"

namespace zivq::shell {

std::string command_not_found_text(const std::string& command) {
    return "command " + command + " not found";
}

std::string missing_argument_text(const std::string& command, const std::string& argument) {
    // For command "greet" and argument "name" this gives "invalid args `name` for command `greet`:
    // command greet missing required key name".
    return "invalid args `" + argument + "` for command `" + command + "`: command " + command +
           " missing required key " + argument;
}

std::string invalid_argument_text(const std::string& command, const std::string& argument,
                                  const std::string& detail) {
    return "invalid args `" + argument + "` for command `" + command + "`: " + detail;
}

}  // namespace zivq::shell
