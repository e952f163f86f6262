#pragma once
// The account fixture with its endpoints on local stand-ins of the sign-in
// service and the cloud API.
#include <string>
#include <vector>

#include "support/account_fixture.hpp"
#include "support/stand_in_servers.hpp"

namespace zivq::testing {

inline constexpr const char* kClientId = "zivqtestclient000000000001";
// Stand-ins for the sign-in service and the cloud API; every access token the
// sign-in service issues is one the cloud API accepts.
struct StandIns {
    StandIns() {
        sign_in.set_token_listener([this](const std::string& token) { cloud.accept_token(token); });
    }
    Endpoints endpoints() const {
        return Endpoints{sign_in.base_url(), kClientId, cloud.base_url(), "https://zivq.example/"};
    }
    // The sign-in service hands tokens to the cloud API from its own threads,
    // so it is declared last and stopped first.
    CloudApi cloud;
    SignInService sign_in{kClientId};
};

// The account fixture with its endpoints on the stand-ins (which are built first).
class StandInFixture : public StandIns, public AccountFixture {
public:
    explicit StandInFixture(std::vector<Entry> history = {})
        : StandIns(), AccountFixture(std::move(history), endpoints()) {}

    // A session the cloud API accepts, usable for an hour of the fake clock.
    void hold_usable_session(const std::string& access_token = "access-held") {
        cloud.accept_token(access_token);
        const auto now = fakes.clock->monotonic_now();
        hold_session(access_token, "ann@example.com", {now.seconds + 3600, now.nanoseconds});
    }
    // A refresh token in the password store that the sign-in service accepts.
    void store_refresh_token(const std::string& token = "rt-stored") {
        sign_in.add_refresh_token(token);
        fakes.secrets->put(kSecretService, kSecretAccount, token);
    }
    std::vector<RecordedRequest> uploads() const { return cloud.requests("POST", "/colors"); }
    std::vector<RecordedRequest> refreshes() const {
        return sign_in.requests("POST", "/oauth2/token");
    }
};

}  // namespace zivq::testing
