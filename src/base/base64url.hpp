#pragma once
// Base64 with the URL-safe alphabet ("-" and "_") and no padding (RFC 4648 section 5).
#include <optional>
#include <string>
#include <string_view>

namespace zivq {

// Encodes bytes without "=" padding.
std::string base64url_encode(std::string_view bytes);
// Strict decoder: only the URL-safe alphabet, no "=", no length of 4n+1, and
// the unused low bits of the last symbol must be zero. Nothing on any fault.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace zivq
