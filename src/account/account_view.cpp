#include "account/account_view.hpp"

#include "lib/app_state.hpp"

namespace zivq {

AccountSnapshot read_account_snapshot(AppState& state) {
    AccountSnapshot snapshot;
    auto account = state.account.lock();
    if (account->has_value()) {
        snapshot.state = "signedIn";  // a held session decides before a running sign-in
        snapshot.email = (*account)->email;
    } else {
        snapshot.state = state.signing_in.load() ? "signingIn" : "signedOut";
    }
    auto problem = state.problem.lock();
    snapshot.problem = *problem;
    return snapshot;  // the problem lock is released first, then the account lock
}

}  // namespace zivq
