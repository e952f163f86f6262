#pragma once
// The signed-in session, the refresh token in the password store and the
// problem text shown below the account panel.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/app.hpp"

namespace zivq {

struct AppState;
struct Tokens;

// The stored refresh token, or nothing on any failure (non-UTF-8 data included).
std::optional<std::string> read_session_secret(AppState& state);
// Replaces or adds the password-store item.
Status store_session_secret(AppState& state, const std::string& refresh_token);
// "Could not save the session in your system's password store."
std::string store_error_text(const std::string& store_error);
// The "email" string of the ID token's payload, if it has one. The token is
// not verified: the address is only shown to the user.
std::optional<std::string> email_from_id_token(std::string_view id_token);
// Sets the session from a token answer; the e-mail comes from the ID token's
// payload, else `fallback_email`.
void set_session_from_tokens(AppState& state, const Tokens& tokens, const std::string& fallback_email);
void set_problem(AppState& state, std::optional<std::string> text);
// Forgets the session and the stored token, marks every pick as waiting and
// saves the state file; failures are dropped.
void sign_out_locally(const shell::AppHandle& app);

}  // namespace zivq
