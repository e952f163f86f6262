#pragma once
// UTF-8 validity of byte strings.
#include <string_view>

namespace zivq {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace zivq
