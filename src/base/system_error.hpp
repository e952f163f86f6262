#pragma once
// The text of an errno value, for error results.
#include <string>

namespace zivq {

// The operating system's description of an error number followed by
// " (os error N)", e.g. "Permission denied (os error 13)".
std::string system_error_text(int error_number);

}  // namespace zivq
