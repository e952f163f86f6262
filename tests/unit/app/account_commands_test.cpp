/*
 * Tests the sign-in and sign-out commands against fakes for the app, the secret store and the
 * sign-in server. Each test checks the shared state flags, the emitted views, the stored token and
 * the revoke requests. Every test builds a CommandFixture, whose destructor cancels any sign-in
 * and waits for background workers, so no flow outlives its test. Sign-out work finishes on
 * workers, so tests call wait_for_workers before reading results. Sign-in tests poll
 * browser_opened to know the flow has reached the browser step before they check or cancel it.
 */
#include "app/account_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "account/session.hpp"
#include "account/sync.hpp"
#include "base/worker.hpp"
#include "support/stand_in_fixture.hpp"
#include "support/sign_in_port.hpp"

namespace zivq::testing {
namespace {

// Ends whatever sign-in a test left running.
class CommandFixture : public StandInFixture {
public:
    using StandInFixture::StandInFixture;
    // Cancelling comes first so a sign-in the test left running ends, and the following wait has
    // nothing left pending.
    ~CommandFixture() {
        cancel_sign_in_command(app);
        wait_for_workers();
    }

    // Waits until the sign-in flow has asked for the browser.
    bool browser_opened() {
        // Polls every 10 ms for at most 1000 rounds, about ten seconds, then reports whether any
        // address was opened.
        for (int i = 0; i < 1000 && app->opened().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !app->opened().empty();
    }

private:
    // A sign-in started by a test listens on the fixed port; other test
    // programs take turns with it.
    SignInPortTurn port_turn_;
};

// The first call must set signing_in, clear the earlier problem and emit exactly one signingIn
// view before the browser is asked for.
TEST(SignInCommand, StartsOneSignInAtATime) {
    CommandFixture fixture;
    set_problem(*fixture.state, "An earlier problem.");

    sign_in_command(fixture.app);

    EXPECT_TRUE(fixture.state->signing_in.load());
    EXPECT_FALSE(fixture.problem());
    ASSERT_EQ(fixture.app->emit_count(), 1u);
    EXPECT_NE(fixture.app->emitted()[0].payload.find("\"state\":\"signingIn\""), std::string::npos);
    ASSERT_TRUE(fixture.browser_opened());

    // A second press while the first sign-in runs does nothing at all.
    set_problem(*fixture.state, "Shown meanwhile.");
    sign_in_command(fixture.app);
    EXPECT_EQ(fixture.app->emit_count(), 1u);
    EXPECT_EQ(fixture.problem(), "Shown meanwhile.");

    // Cancelling and waiting shows there was only one flow: one browser opening and signing_in
    // back to false.
    cancel_sign_in_command(fixture.app);
    wait_for_workers();
    EXPECT_EQ(fixture.app->opened().size(), 1u);
    EXPECT_FALSE(fixture.state->signing_in.load());
}

TEST(SignInCommand, DoesNothingWhileASessionIsHeld) {
    CommandFixture fixture;
    // Expired long ago: a held session counts all the same.
    fixture.hold_session("access", "ann@example.com", {1, 0});
    set_problem(*fixture.state, "Kept.");

    // Any held session makes the command return before it touches the flag, the view or the
    // problem.
    sign_in_command(fixture.app);

    // A started sign-in would have set the flag and sent the view already.
    EXPECT_FALSE(fixture.state->signing_in.load());
    EXPECT_EQ(fixture.app->emit_count(), 0u);
    EXPECT_EQ(fixture.problem(), "Kept.");
}

// A cancel with no sign-in running only sets sign_in_cancelled and emits nothing; the next sign-in
// must clear that flag and keep running.
TEST(SignInCommand, AnEarlierCancelDoesNotStopTheNextSignIn) {
    CommandFixture fixture;
    cancel_sign_in_command(fixture.app);
    EXPECT_TRUE(fixture.state->sign_in_cancelled.load());
    EXPECT_EQ(fixture.app->emit_count(), 0u);

    sign_in_command(fixture.app);

    EXPECT_FALSE(fixture.state->sign_in_cancelled.load());
    EXPECT_TRUE(fixture.state->signing_in.load());
    EXPECT_TRUE(fixture.browser_opened());
    // Checked again after the browser step, so a flow that acted on the earlier cancel and stopped
    // would fail here.
    EXPECT_TRUE(fixture.state->signing_in.load());

    cancel_sign_in_command(fixture.app);
    wait_for_workers();
    EXPECT_FALSE(fixture.state->signing_in.load());
    EXPECT_FALSE(fixture.problem());
}

// Without a usable token, the secret store still gets exactly one remove and every history entry
// ends unsynced. One state-changed view with a waiting count of 3 goes out, and the sign-in server
// sees no request.
TEST(SignOutCommand, WithoutATokenSignsOutLocallyAndRevokesNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;  // an unreadable item still goes
    };
    const Case cases[] = {{"no item", std::nullopt}, {"unreadable item", "rt\xFF"}};
    for (const auto& c : cases) {
        CommandFixture fixture(make_history(3, true));
        if (c.stored) fixture.fakes.secrets->put(kSecretService, kSecretAccount, *c.stored);
        set_problem(*fixture.state, "An earlier problem.");

        sign_out_command(fixture.app);
        wait_for_workers();

        EXPECT_FALSE(fixture.stored_token()) << c.name;
        EXPECT_EQ(fixture.fakes.secrets->removes, 1) << c.name;
        const auto saved = fixture.saved_history();
        ASSERT_EQ(saved.size(), 3u) << c.name;
        for (const auto& entry : saved) EXPECT_FALSE(entry.synced) << c.name;
        EXPECT_FALSE(fixture.problem()) << c.name;
        const auto emitted = fixture.app->emitted();
        ASSERT_EQ(emitted.size(), 1u) << c.name;
        EXPECT_EQ(emitted[0].event, "state-changed") << c.name;
        EXPECT_NE(emitted[0].payload.find("\"waiting\":3"), std::string::npos) << c.name;
        EXPECT_TRUE(fixture.sign_in.requests().empty()) << c.name;
    }
}

// The refresh token is both stored and known to the server, so sign-out must post one revoke
// carrying it and the client id. It must also clear the session and the stored token and emit one
// signedOut view.
TEST(SignOutCommand, RevokesTheStoredToken) {
    CommandFixture fixture(make_history(2, true));
    fixture.sign_in.add_refresh_token("rt-to-revoke");
    fixture.fakes.secrets->put(kSecretService, kSecretAccount, "rt-to-revoke");
    fixture.hold_session("access", "ann@example.com", {5000, 0});

    sign_out_command(fixture.app);
    wait_for_workers();

    EXPECT_FALSE(fixture.session());
    EXPECT_FALSE(fixture.stored_token());
    const auto revocations = fixture.sign_in.requests("POST", "/oauth2/revoke");
    ASSERT_EQ(revocations.size(), 1u);
    EXPECT_EQ(revocations[0].form_value("token"), "rt-to-revoke");
    EXPECT_EQ(revocations[0].form_value("client_id"), kClientId);
    EXPECT_TRUE(fixture.sign_in.revoked("rt-to-revoke"));
    const auto emitted = fixture.app->emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_NE(emitted[0].payload.find("\"state\":\"signedOut\""), std::string::npos);
}

// Sign-out must neither stop a running sign-in nor mark it cancelled; the fixture's destructor
// ends the flow afterwards.
TEST(SignOutCommand, LeavesARunningSignInAlone) {
    CommandFixture fixture;
    sign_in_command(fixture.app);
    ASSERT_TRUE(fixture.browser_opened());

    sign_out_command(fixture.app);

    EXPECT_TRUE(fixture.state->signing_in.load());
    EXPECT_FALSE(fixture.state->sign_in_cancelled.load());
}

// The plain fixture is enough here because no sign-in runs.
TEST(SignOutCommand, DuringAnUploadRequestEndsTheRunCleared) {
    StandInFixture fixture(make_history(3, false));
    fixture.store_refresh_token();
    fixture.hold_usable_session();
    set_problem(*fixture.state, "Could not reach ZIVQ. Your picks are kept here and will be saved online later.");
    // The observer runs as the upload request is recorded, so the sign-out lands in the middle of
    // the upload.
    fixture.cloud.set_observer([&](const RecordedRequest&) { sign_out_command(fixture.app); });

    sync_picks(fixture.app);
    wait_for_workers();

    // One upload and no token refresh: the sign-out must not make the sync refresh or retry.
    EXPECT_EQ(fixture.uploads().size(), 1u);
    EXPECT_EQ(fixture.refreshes().size(), 0u);
    EXPECT_FALSE(fixture.session());
    EXPECT_FALSE(fixture.stored_token());
    // The request went through, so its entries are saved online after all.
    for (const Entry& entry : fixture.history()) EXPECT_TRUE(entry.synced);
    // The earlier problem is cleared, and the last view sent says signedOut.
    EXPECT_FALSE(fixture.problem());
    const auto emitted = fixture.app->emitted();
    ASSERT_FALSE(emitted.empty());
    EXPECT_NE(emitted.back().payload.find("\"state\":\"signedOut\""), std::string::npos);
    // store_refresh_token stored rt-stored, and this checks the sign-out revoked it.
    EXPECT_TRUE(fixture.sign_in.revoked("rt-stored"));
}

}  // namespace
}  // namespace zivq::testing
