#pragma once
// The one shared state of the running program.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "base/endpoints.hpp"
#include "base/guarded.hpp"
#include "model/store.hpp"
#include "platform/clock.hpp"
#include "platform/services.hpp"

namespace zivq {

// The signed-in session; held in memory only.
struct Session {
    std::string access_token;
    std::string email;
    platform::TimePoint expiry;  // monotonic clock
};

// Locks are taken in the order sync, store, account, problem.
struct AppState {
    AppState(Store loaded, bool shortcut_registered, platform::Services platform_services,
             Endpoints service_endpoints)
        : store(std::move(loaded)),
          shortcut_ok(shortcut_registered),
          services(std::move(platform_services)),
          endpoints(std::move(service_endpoints)) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    Guarded<Store> store;
    Guarded<std::optional<Session>> account;
    std::mutex sync;  // held for a whole upload run
    Guarded<std::optional<std::string>> problem;

    std::atomic<bool> signing_in{false};
    std::atomic<bool> sign_in_cancelled{false};
    std::atomic<bool> sampler_open{false};
    // Whether the global shortcut is registered. The desktop may confirm it
    // after setup: false until it did, set on the main thread when it does.
    std::atomic<bool> shortcut_ok;

    const platform::Services services;
    const Endpoints endpoints;
};

}  // namespace zivq
