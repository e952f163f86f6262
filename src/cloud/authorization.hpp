#pragma once
// The authorization request of the browser sign-in (OAuth 2.0 code with PKCE).
#include <cstdint>
#include <string>

#include "base/endpoints.hpp"
#include "base/result.hpp"

namespace zivq {

inline constexpr std::uint16_t kCallbackPort = 47821;
inline constexpr const char* kRedirectUri = "http://localhost:47821/callback";

// The S256 challenge: base64url of the SHA-256 of the verifier, no padding.
// Fails only when OpenSSL cannot be loaded.
Result<std::string> code_challenge(const std::string& verifier);
// The sign-in service's authorization address for one sign-in.
Result<std::string> authorization_url(const Endpoints& endpoints, const std::string& state,
                                      const std::string& verifier);

}  // namespace zivq
