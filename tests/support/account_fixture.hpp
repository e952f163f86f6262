/*
 * Turns a given history into a Store whose state file is state.json in a new folder made by
 * mkdtemp, wraps that store in a shared AppState built on the fake services and the given
 * endpoints, and hands it to the fake app. The accessors lock the AppState's guarded members and
 * return copies, so a test reads a snapshot. saved_history reads the file back from disk, which
 * lets a test compare what was saved with what is held in memory. The destructor removes the
 * folder and everything in it.
 */
#pragma once
// An AppState on fakes, with a state file in a fresh temporary folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_app.hpp"
#include "fakes/fake_platform.hpp"
#include "model/app_state.hpp"
#include "model/store.hpp"

namespace zivq::testing {

inline constexpr const char* kSecretService = "app.zivq.colorzivq";
inline constexpr const char* kSecretAccount = "session";

// `count` picks with ids 1..count, newest first; entry n was picked at n
// seconds and carries a distinct 36-character uid.
inline std::vector<Entry> make_history(std::uint64_t count, bool synced) {
    std::vector<Entry> history;
    // Counting down puts the newest entry first. A count of 0 gives an empty history. The unsigned
    // loop ends because the decrement after id 1 makes id 0.
    for (std::uint64_t id = count; id >= 1; --id) {
        char uid[64];
        // The id is padded to 12 digits, so id 7 gives "00000000-0000-4000-8000-000000000007".
        std::snprintf(uid, sizeof uid, "00000000-0000-4000-8000-%012llu",
                      static_cast<unsigned long long>(id));
        history.push_back(Entry{id,
                                Rgb{static_cast<std::uint8_t>(id % 256), 10, 20},
                                1'700'000'000'000 + id * 1000, uid, synced});
    }
    return history;
}

class AccountFixture {
public:
    explicit AccountFixture(std::vector<Entry> history = {}, Endpoints endpoints = {}) {
        char pattern[] = "/tmp/zivq-account-XXXXXX";
        // mkdtemp rewrites the X's in place; without a folder the fixture has nowhere to save, so
        // it aborts.
        if (!mkdtemp(pattern)) std::abort();
        dir_ = pattern;
        Store store;
        store.history = std::move(history);
        // The front entry is the newest, so make_history(3) gives next_id 3, and an empty history
        // gives 0.
        store.next_id = store.history.empty() ? 0 : store.history.front().id;
        store.path = dir_ / "state.json";
        // fakes and app are declared before state, so they are built before this body runs and can
        // be used here.
        state = std::make_shared<AppState>(std::move(store), true, fakes.services(),
                                           std::move(endpoints));
        app->manage(state);
    }
    ~AccountFixture() {
        // The error_code overload keeps the destructor from throwing.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    AccountFixture(const AccountFixture&) = delete;
    AccountFixture& operator=(const AccountFixture&) = delete;

    std::filesystem::path state_file() const { return dir_ / "state.json"; }

    // The history as the state file holds it now.
    std::vector<Entry> saved_history() {
        FakeRandom random;
        return load_store(state_file(), random).history;
    }
    std::vector<Entry> history() { return state->store.lock()->history; }
    std::optional<Session> session() { return *state->account.lock(); }
    std::optional<std::string> problem() { return *state->problem.lock(); }
    std::optional<std::string> stored_token() {
        return fakes.secrets->item(kSecretService, kSecretAccount);
    }
    void hold_session(std::string access_token, std::string email, platform::TimePoint expiry) {
        *state->account.lock() = Session{std::move(access_token), std::move(email), expiry};
    }

    FakeServices fakes;
    std::shared_ptr<FakeApp> app = FakeApp::create();
    std::shared_ptr<AppState> state;

private:
    std::filesystem::path dir_;
};

}  // namespace zivq::testing
