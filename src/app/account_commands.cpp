#include "app/account_commands.hpp"

#include "account/session.hpp"
#include "base/worker.hpp"
#include "account/sign_in.hpp"
#include "cloud/tokens.hpp"
#include "model/app_state.hpp"
#include "model/view.hpp"

namespace zivq {

void sign_in_command(const shell::AppHandle& app) {
    AppState& state = app->state<AppState>();
    bool session_held = false;
    {
        auto account = state.account.lock();
        session_held = account->has_value();
    }
    if (session_held) return;
    // The exchange lets exactly one caller start the sign-in thread.
    if (state.signing_in.exchange(true)) return;
    state.sign_in_cancelled.exchange(false);
    set_problem(state, std::nullopt);
    emit_state(app);
    start_worker([app] { sign_in_thread(app); });
}

void cancel_sign_in_command(const shell::AppHandle& app) {
    app->state<AppState>().sign_in_cancelled.exchange(true);
}

void sign_out_command(const shell::AppHandle& app) {
    AppState& state = app->state<AppState>();
    // Read before anything is forgotten: the token is what gets revoked.
    auto refresh_token = read_session_secret(state);
    sign_out_locally(app);
    set_problem(state, std::nullopt);
    emit_state(app);
    if (refresh_token) {
        // The revocation thread gets the token and the addresses, never AppState.
        start_worker([endpoints = state.endpoints, token = std::move(*refresh_token)] {
            sign_out_thread(endpoints, token);
        });
    }
}

}  // namespace zivq
