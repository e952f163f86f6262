#pragma once
// The dispatcher of the page's ten commands.
#include "shell/commands.hpp"

namespace zivq {

// Returns false for a name it does not know; the shell then rejects the call.
bool handle_command(shell::Invoke& call);

}  // namespace zivq
