#include "account/session.hpp"

#include <cstdint>
#include <limits>
#include <string_view>

#include "base/base64url.hpp"
#include "base/strict_json.hpp"
#include "base/utf8.hpp"
#include "cloud/tokens.hpp"
#include "model/app_state.hpp"
#include "model/store.hpp"

namespace zivq {
namespace {

// The one password-store item that holds the refresh token.
constexpr const char* kSecretService = "app.zivq.colorzivq";
constexpr const char* kSecretAccount = "session";

// `start` plus `seconds`, held at the last point the clock can name when the
// sum does not fit its signed 64-bit seconds.
platform::TimePoint add_seconds_saturating(platform::TimePoint start, std::uint64_t seconds) {
    constexpr auto kMaxSeconds = std::numeric_limits<std::int64_t>::max();
    // Unsigned arithmetic: the distance to the largest value always fits.
    const auto start_bits = static_cast<std::uint64_t>(start.seconds);
    const std::uint64_t room = static_cast<std::uint64_t>(kMaxSeconds) - start_bits;
    if (seconds > room) return platform::TimePoint{kMaxSeconds, 999'999'999};
    start.seconds = static_cast<std::int64_t>(start_bits + seconds);
    return start;
}

}  // namespace

std::optional<std::string> email_from_id_token(std::string_view id_token) {
    const auto first_dot = id_token.find('.');
    if (first_dot == std::string_view::npos) return std::nullopt;
    std::string_view payload = id_token.substr(first_dot + 1);
    payload = payload.substr(0, payload.find('.'));
    while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);

    const auto bytes = base64url_decode(payload);
    if (!bytes) return std::nullopt;
    // One JSON value with only white space around it.
    const auto document = strict_json::parse(*bytes);
    if (!document) return std::nullopt;
    const auto& claims = document->root();
    if (!claims.is_object()) return std::nullopt;
    const auto email = claims.find("email");
    if (email == claims.end() || !email->is_string()) return std::nullopt;
    return email->get<std::string>();
}

std::optional<std::string> read_session_secret(AppState& state) {
    auto stored = state.services.secrets->read(kSecretService, kSecretAccount);
    if (!stored || !is_valid_utf8(*stored)) return std::nullopt;
    return std::move(stored).value();
}

Status store_session_secret(AppState& state, const std::string& refresh_token) {
    return state.services.secrets->write(kSecretService, kSecretAccount, refresh_token);
}

std::string store_error_text(const std::string& /*store_error*/) {
    return "Could not save the session in your system's password store.";
}

void set_session_from_tokens(AppState& state, const Tokens& tokens, const std::string& fallback_email) {
    Session session{
        tokens.access_token,
        email_from_id_token(tokens.id_token).value_or(fallback_email),
        add_seconds_saturating(state.services.clock->monotonic_now(), tokens.expires_in),
    };
    auto account = state.account.lock();
    *account = std::move(session);
}

void set_problem(AppState& state, std::optional<std::string> text) {
    auto problem = state.problem.lock();
    *problem = std::move(text);
}

void sign_out_locally(const shell::AppHandle& app) {
    AppState& state = app->state<AppState>();
    {
        auto account = state.account.lock();
        account->reset();
    }
    // No item, or a store that cannot be reached: nothing left to forget.
    (void)state.services.secrets->remove(kSecretService, kSecretAccount);
    {
        auto store = state.store.lock();
        for (Entry& entry : store->history) entry.synced = false;
        (void)save_store(*store);
    }
}

}  // namespace zivq
