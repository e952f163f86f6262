#pragma once
// The account part of the view, read under the account and problem locks.
#include <optional>
#include <string>

namespace zivq {

struct AppState;

struct AccountSnapshot {
    std::string state;  // "signedOut", "signingIn" or "signedIn"
    std::string email;
    std::optional<std::string> problem;
};

// Takes the account lock, then the problem lock. The caller holds the store
// lock (lock order: store, account, problem) and no other.
AccountSnapshot read_account_snapshot(AppState& state);

}  // namespace zivq
