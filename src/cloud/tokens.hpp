#pragma once
// The sign-in service's token and revocation endpoints.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/endpoints.hpp"
#include "cloud/form.hpp"

namespace zivq {

struct Tokens {
    std::string access_token;
    std::string id_token;
    std::optional<std::string> refresh_token;
    std::uint64_t expires_in = 0;
};

struct TokenError {
    enum class Kind { Rejected, Other };
    Kind kind = Kind::Other;
    std::string text;  // for Other; never shown
};

using TokenResult = std::variant<Tokens, TokenError>;

// Strict reader of the token endpoint's answer body.
std::variant<Tokens, std::string> parse_tokens(const std::string& body);

TokenResult request_tokens(const Endpoints& endpoints, const cloud::FormFields& fields);
TokenResult exchange_code(const Endpoints& endpoints, const std::string& code,
                          const std::string& verifier);
TokenResult refresh_tokens(const Endpoints& endpoints, const std::string& refresh_token);
std::string exchange_error_text(const TokenError& error);
void revoke_refresh_token(const Endpoints& endpoints, std::string refresh_token);
// Body of the detached revocation thread started by sign-out.
void sign_out_thread(Endpoints endpoints, std::string refresh_token);

}  // namespace zivq
