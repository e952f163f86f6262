/*
 * Runs browser sign-in: two random 64-digit strings serve as the verifier and the state, a local
 * callback listener waits for the browser's redirect, and the code it gets is exchanged for
 * tokens. The refresh token is written to the password store before the session is set, and picks
 * are synced only after a successful sign-in. Each failure becomes the problem text, except after
 * a cancel, which clears it; the signing-in flag is cleared before the one state event either way.
 */
#include "account/sign_in.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "account/session.hpp"
#include "account/sync.hpp"
#include "cloud/authorization.hpp"
#include "cloud/callback_listener.hpp"
#include "cloud/tokens.hpp"
#include "model/app_state.hpp"
#include "model/uuid.hpp"
#include "model/view.hpp"

namespace zivq {
namespace {

// The browser step may take up to five minutes.
constexpr std::int64_t kLongestWaitSeconds = 300;

constexpr const char* kPortInUse = "Could not start sign-in: another program is using the port Color ZIVQ needs.";
constexpr const char* kNoRandomBytes = "Could not start sign-in: the system gave no random numbers.";
constexpr const char* kNoNetworkLibraries =
    "Could not start sign-in: the network libraries Color ZIVQ needs could not be loaded.";
constexpr const char* kBrowserFailed = "Could not open your browser.";
constexpr const char* kCancelled = "Sign-in was cancelled.";  // never shown: a cancel clears the problem
constexpr const char* kTookTooLong = "Sign-in took too long. Please try again.";
constexpr const char* kNoCode = "The sign-in page did not send a code. Please try again.";
constexpr const char* kNoSession = "Sign-in did not return a session.";

struct Pkce {
    std::string verifier;
    std::string state;
};

// 64 lower-case hex digits from two random UUIDs.
Result<std::string> two_uuids(platform::RandomSource& random) {
    std::string text;
    for (int i = 0; i < 2; ++i) {
        auto uuid = random_uuid(random);
        if (!uuid) return fail(uuid.error());
        text += uuid_simple(*uuid);
    }
    return text;
}

Result<Pkce> make_pkce(platform::RandomSource& random) {
    auto verifier = two_uuids(random);
    // Whatever the UUID error says, the user sees the fixed random-numbers message.
    if (!verifier) return fail(kNoRandomBytes);
    auto state = two_uuids(random);
    if (!state) return fail(kNoRandomBytes);
    // Verifier and state are drawn separately, so neither can be worked out from the other.
    return Pkce{std::move(*verifier), std::move(*state)};
}

// Strictly later: at the deadline itself the flow still waits.
bool later_than(platform::TimePoint a, platform::TimePoint b) {
    // Seconds decide first, nanoseconds only on a tie: with deadline {100, 5}, {100, 5} gives
    // false and {100, 6} gives true.
    return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
}

// Everything up to the authorization code; the listener is closed when this returns.
Result<std::string> receive_code(const shell::AppHandle& app, AppState& state, const Pkce& pkce) {
    // Opened before the browser, so the redirect has somewhere to land; any open failure is
    // reported as the port being in use.
    auto listener = CallbackListener::open();
    if (!listener) return fail(kPortInUse);
    auto url = authorization_url(state.endpoints, pkce.state, pkce.verifier);
    if (!url) return fail(kNoNetworkLibraries);
    if (!app->open_url(*url)) return fail(kBrowserFailed);
    // Taken from the monotonic clock after the browser opens, so the wait counts from then.
    auto deadline = state.services.clock->monotonic_now();
    deadline.seconds += kLongestWaitSeconds;

    // Stays kCancelled unless the deadline check sets the timeout text.
    const char* stopped = kCancelled;
    auto answer = listener->wait(pkce.state, [&] {
        // Cancel is checked first, so a cancel past the deadline still reads as a cancel.
        if (state.sign_in_cancelled.load()) return false;
        if (later_than(state.services.clock->monotonic_now(), deadline)) {
            stopped = kTookTooLong;
            return false;
        }
        return true;
    });
    if (!answer) return fail(stopped);
    switch (answer->kind) {
        case CallbackAnswer::Kind::Code:
            return std::move(answer->text);
        case CallbackAnswer::Kind::Error:
            // The callback's own error text becomes the problem shown.
            return fail(std::move(answer->text));
        case CallbackAnswer::Kind::NoCode:
            break;
    }
    return fail(kNoCode);
}

Status exchange_for_session(AppState& state, const std::string& code, const std::string& verifier) {
    auto exchanged = exchange_code(state.endpoints, code, verifier);
    if (auto* error = std::get_if<TokenError>(&exchanged)) return fail(exchange_error_text(*error));
    const auto& tokens = std::get<Tokens>(exchanged);
    // With no refresh token there is nothing to store, so the answer counts as no session.
    if (!tokens.refresh_token) return fail(kNoSession);
    // Stored before the session is set, so a failing password store leaves the account signed out.
    if (auto stored = store_session_secret(state, *tokens.refresh_token); !stored) {
        return fail(store_error_text(stored.error()));
    }
    // An empty fallback leaves the e-mail empty when the ID token carries none.
    set_session_from_tokens(state, tokens, "");
    return success();
}

Status run_sign_in(const shell::AppHandle& app, AppState& state) {
    auto pkce = make_pkce(*state.services.random);
    if (!pkce) return fail(pkce.error());
    auto code = receive_code(app, state, *pkce);
    if (!code) return fail(code.error());
    return exchange_for_session(state, *code, pkce->verifier);
}

}  // namespace

// The thread gets its own copy of the handle.
void sign_in_thread(shell::AppHandle app) { sign_in_flow(app); }

void sign_in_flow(const shell::AppHandle& app) {
    auto& state = app->state<AppState>();
    Status outcome = run_sign_in(app, state);
    // Cleared before the event, so that it never shows the account signing in.
    state.signing_in.exchange(false);
    if (outcome) {
        emit_state(app);
        // Syncing starts only after the signed-in state has been sent.
        sync_picks(app);
        return;
    }
    // The cancel flag wins over any failure, so an error that follows a cancel clears the problem
    // instead of showing.
    set_problem(state, state.sign_in_cancelled.load() ? std::nullopt : std::optional<std::string>(outcome.error()));
    emit_state(app);
}

}  // namespace zivq
