#include "account/sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "account/session.hpp"
#include "base/worker.hpp"
#include "support/stand_in_fixture.hpp"

namespace zivq::testing {
namespace {

// Problem sentence expected after the services end the session.
constexpr const char* kSessionEnded = "Your session ended. Please sign in again.";
// Problem sentence expected when a service cannot be reached or answers unusably; the picks stay
// waiting.
constexpr const char* kUnreachable =
    "Could not reach ZIVQ. Your picks are kept here and will be saved online later.";

// Builds an answer with only status and body set; the other fields keep their defaults.
Answer answer_with(int status, std::string body) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// The request's Authorization header, or an empty string when it has none.
std::string bearer_of(const RecordedRequest& request) {
    return request.header("Authorization").value_or("");
}

// Counts entries not yet marked synced.
std::size_t count_waiting(const std::vector<Entry>& history) {
    std::size_t waiting = 0;
    for (const auto& entry : history) waiting += entry.synced ? 0 : 1;
    return waiting;
}

TEST(Upload, SendsABacklogInBatchesOfAHundredOldestFirst) {
    // 250 waiting picks and a usable session: no refresh is needed, so batches of 100, 100 and 50
    // follow.
    StandInFixture fixture(make_history(250, false));
    fixture.hold_usable_session();
    // Set so the run can be seen clearing it once the uploads succeed.
    set_problem(*fixture.state, kUnreachable);
    // How many views the page had got when each request arrived.
    std::mutex seen_mutex;
    std::vector<std::size_t> emitted_before_request;
    // The observer runs as each request arrives, recording how many views had been emitted by
    // then.
    fixture.cloud.set_observer([&](const RecordedRequest&) {
        std::lock_guard lock(seen_mutex);
        emitted_before_request.push_back(fixture.app->emit_count());
    });

    sync_picks(fixture.app);

    const auto uploads = fixture.uploads();
    ASSERT_EQ(uploads.size(), 3u);
    const std::size_t sizes[] = {100, 100, 50};
    std::uint64_t next_id = 1;
    for (std::size_t i = 0; i < uploads.size(); ++i) {
        const auto body = nlohmann::json::parse(uploads[i].body);
        ASSERT_EQ(body["colors"].size(), sizes[i]);
        // make_history(n).front() is pick n's uid, so the colors must run 1, 2 and on up to 250
        // across the batches.
        for (const auto& color : body["colors"]) {
            EXPECT_EQ(color["id"], make_history(next_id, false).front().uid);
            ++next_id;
        }
        EXPECT_EQ(bearer_of(uploads[i]), "Bearer access-held");
    }
    {
        std::lock_guard lock(seen_mutex);
        // One view was emitted before each request: 1 before the first, 2 before the second, 3
        // before the third.
        EXPECT_EQ(emitted_before_request, (std::vector<std::size_t>{1, 2, 3}));
    }
    // Before each batch, then once with nothing left and once at the end.
    const auto emitted = fixture.app->emitted();
    // Three views come before the batches, a fourth when a pass finds nothing waiting, and a fifth
    // at the end.
    ASSERT_EQ(emitted.size(), 5u);
    for (const auto& event : emitted) EXPECT_EQ(event.event, "state-changed");
    // The view before the second batch counts 250 minus the first 100, which is 150.
    EXPECT_NE(emitted[1].payload.find("\"waiting\":150"), std::string::npos);
    EXPECT_NE(emitted[3].payload.find("\"waiting\":0"), std::string::npos);
    EXPECT_EQ(count_waiting(fixture.history()), 0u);
    const auto saved = fixture.saved_history();
    ASSERT_EQ(saved.size(), 250u);
    EXPECT_EQ(count_waiting(saved), 0u);
    EXPECT_FALSE(fixture.problem());
    // The held session was usable, so no refresh request was made.
    EXPECT_TRUE(fixture.refreshes().empty());
}

TEST(Upload, UsesTheSessionOnlyWhileMoreThanSixtySecondsAreLeft) {
    const platform::TimePoint now{1000, 400'000'000};
    struct Case {
        platform::TimePoint expiry;
        bool refreshed;
    };
    // Now is 1000.4 s. A session is refreshed when its expiry is at most 60 s ahead, that is at or
    // before 1060.4 s, and used as is when the expiry is later.
    const Case cases[] = {
        {{1060, 400'000'000}, true},  // exactly 60 s ahead
        {{1060, 399'999'999}, true},
        {{1000, 400'000'000}, true},
        {{995, 0}, true},
        {{1060, 400'000'001}, false},
        {{1061, 0}, false},  // seconds decide before nanoseconds
        {{1061, 400'000'000}, false},
    };
    for (const auto& c : cases) {
        StandInFixture fixture(make_history(1, false));
        fixture.store_refresh_token();
        fixture.fakes.clock->set_monotonic(now);
        fixture.cloud.accept_token("access-held");
        fixture.hold_session("access-held", "ann@example.com", c.expiry);

        sync_picks(fixture.app);

        const auto label = std::to_string(c.expiry.seconds) + "." + std::to_string(c.expiry.nanoseconds);
        EXPECT_EQ(fixture.refreshes().size(), c.refreshed ? 1u : 0u) << label;
        const auto uploads = fixture.uploads();
        ASSERT_EQ(uploads.size(), 1u) << label;
        // Only an unrefreshed run sends the held token; a refreshed one sends the new access
        // token.
        EXPECT_EQ(bearer_of(uploads[0]) == "Bearer access-held", !c.refreshed) << label;
        EXPECT_FALSE(fixture.problem()) << label;
    }
}

TEST(Upload, ShortLivedTokensAreRefreshedEveryPass) {
    struct Case {
        std::uint64_t expires_in;
        std::size_t refreshes;  // 150 picks: two batches, then a pass that finds none
    };
    // A token lasting 60 s or less is never usable, so each of the three passes refreshes; at 61 s
    // the first token serves the whole run.
    const Case cases[] = {{0, 3}, {60, 3}, {61, 1}};
    for (const auto& c : cases) {
        StandInFixture fixture(make_history(150, false));
        fixture.store_refresh_token();
        fixture.sign_in.set_expires_in(c.expires_in);

        sync_picks(fixture.app);

        EXPECT_EQ(fixture.refreshes().size(), c.refreshes) << c.expires_in;
        const auto uploads = fixture.uploads();
        ASSERT_EQ(uploads.size(), 2u) << c.expires_in;
        // Each pass sends the access token it fetched.
        const auto issued = fixture.sign_in.issued_access_tokens();
        ASSERT_EQ(issued.size(), c.refreshes);
        EXPECT_EQ(bearer_of(uploads[0]), "Bearer " + issued[0]);
        // With a refresh per pass, the second batch carries the second issued token; with one
        // refresh it reuses the first.
        EXPECT_EQ(bearer_of(uploads[1]), "Bearer " + issued[c.refreshes == 1 ? 0 : 1]);
        EXPECT_EQ(count_waiting(fixture.history()), 0u);
    }
}

TEST(Upload, RefreshKeepsOrReplacesTheStoredToken) {
    struct Case {
        const char* name;
        bool issues_refresh_token;
        std::string write_error;
        bool replaced;
    };
    const Case cases[] = {
        {"new token stored", true, "", true},
        {"no new token", false, "", false},
        {"write fails", true, "the password store's collection is locked: x", false},
    };
    for (const auto& c : cases) {
        StandInFixture fixture(make_history(2, false));
        fixture.store_refresh_token("rt-stored");
        // An expired session: its address carries over when the ID token has none.
        fixture.hold_session("access-old", "ann@example.com", {10, 0});
        // The ID token from the refresh carries no address.
        fixture.sign_in.set_email(std::nullopt);
        fixture.sign_in.set_issues_refresh_token(c.issues_refresh_token);
        // An empty write_error lets writes succeed.
        fixture.fakes.secrets->write_error = c.write_error;

        sync_picks(fixture.app);

        ASSERT_EQ(fixture.refreshes().size(), 1u) << c.name;
        EXPECT_EQ(fixture.refreshes()[0].form_value("refresh_token"), "rt-stored") << c.name;
        const auto issued = fixture.sign_in.issued_refresh_tokens();
        // A new refresh token replaces the stored one only when the service issued one and the
        // write worked; otherwise the stored token stays.
        if (c.replaced) {
            ASSERT_FALSE(issued.empty()) << c.name;
            EXPECT_EQ(fixture.stored_token(), issued.back()) << c.name;
        } else {
            EXPECT_EQ(fixture.stored_token(), "rt-stored") << c.name;
        }
        // Replacing never leaves two items in the store.
        EXPECT_EQ(fixture.fakes.secrets->item_count(), 1u) << c.name;
        const auto session = fixture.session();
        ASSERT_TRUE(session) << c.name;
        EXPECT_EQ(session->email, "ann@example.com") << c.name;
        // The session takes the newest access token even when the refresh token could not be
        // saved.
        EXPECT_EQ(session->access_token, fixture.sign_in.issued_access_tokens().back()) << c.name;
        EXPECT_EQ(fixture.uploads().size(), 1u) << c.name;
        EXPECT_EQ(count_waiting(fixture.history()), 0u) << c.name;
    }
}

TEST(Upload, ARefreshedSessionTakesTheIdTokensAddress) {
    StandInFixture fixture(make_history(1, false));
    fixture.store_refresh_token();
    fixture.sign_in.set_email("new@example.com");
    fixture.hold_session("access-old", "old@example.com", {10, 0});
    sync_picks(fixture.app);
    const auto session = fixture.session();
    ASSERT_TRUE(session);
    // The ID token's address replaces the one the expired session held.
    EXPECT_EQ(session->email, "new@example.com");
}

// The run's end when the service ended the session: signed out locally.
void expect_session_ended(StandInFixture& fixture, const std::string& label) {
    // The session and stored token are gone, and every pick counts as waiting again in memory and
    // in the saved history. The last view shows signed out with the session-ended sentence.
    EXPECT_FALSE(fixture.session()) << label;
    EXPECT_FALSE(fixture.stored_token()) << label;
    EXPECT_EQ(count_waiting(fixture.history()), fixture.history().size()) << label;
    const auto saved = fixture.saved_history();
    EXPECT_EQ(saved.size(), fixture.history().size()) << label;
    EXPECT_EQ(count_waiting(saved), saved.size()) << label;
    EXPECT_EQ(fixture.problem(), kSessionEnded) << label;
    const auto emitted = fixture.app->emitted();
    ASSERT_FALSE(emitted.empty()) << label;
    EXPECT_NE(emitted.back().payload.find("\"state\":\"signedOut\""), std::string::npos) << label;
    EXPECT_NE(emitted.back().payload.find(kSessionEnded), std::string::npos) << label;
    // Nothing is revoked: the service ended the session itself.
    EXPECT_TRUE(fixture.sign_in.requests("POST", "/oauth2/revoke").empty()) << label;
}

TEST(Upload, RejectedRefreshSignsOut) {
    for (const int status : {400, 401}) {
        auto history = make_history(3, false);
        // One pick starts synced, yet expect_session_ended requires all three waiting, so signing
        // out clears synced flags.
        history[0].synced = true;
        StandInFixture fixture(history);
        fixture.store_refresh_token();
        fixture.hold_session("access-old", "ann@example.com", {10, 0});
        // Both 400 and 401 to the refresh mean the grant was refused.
        fixture.sign_in.set_answer("POST", "/oauth2/token",
                                   answer_with(status, R"({"error":"invalid_grant"})"));

        sync_picks(fixture.app);

        expect_session_ended(fixture, "refresh " + std::to_string(status));
        // No upload is attempted without a fresh token.
        EXPECT_TRUE(fixture.uploads().empty());
    }
}

TEST(Upload, CloudEndingTheSessionSignsOut) {
    for (const int status : {401, 403}) {
        auto history = make_history(3, false);
        // Here the synced pick is the last one, and again all three end up waiting.
        history[2].synced = true;
        StandInFixture fixture(history);
        fixture.store_refresh_token();
        fixture.hold_usable_session();
        // Both 401 and 403 from the upload end the session.
        fixture.cloud.set_answer("POST", "/colors", answer_with(status, "{}"));

        sync_picks(fixture.app);

        // The one batch is sent, and its rejection ends the session.
        EXPECT_EQ(fixture.uploads().size(), 1u);
        expect_session_ended(fixture, "upload " + std::to_string(status));
    }
}

TEST(Upload, UnreachableServiceKeepsSessionTokenAndBatch) {
    struct Case {
        const char* name;
        int upload_status;   // 0: the cloud API does not answer at all
        int refresh_status;  // 0: no refresh (a usable session is held)
        std::string refresh_body = "{}";
    };
    // Upload statuses 400, 404 and 500, no answer, and refresh statuses 500 and 403 all count as
    // unreachable, so nothing is signed out; a 403 ends the session only when it answers the
    // upload.
    const Case cases[] = {
        {"upload 400", 400, 0},
        {"upload 404", 404, 0},
        {"upload 500", 500, 0},
        {"upload unreachable", 0, 0},
        {"refresh 500", 200, 500},
        {"refresh 403", 200, 403},
        // An access token that would add a header line to the upload request.
        {"refresh with a line break in its access token", 200, 200,
         R"({"access_token":"A\r\nX-Evil: 1","id_token":"it","expires_in":3600})"},
    };
    for (const auto& c : cases) {
        StandInFixture fixture(make_history(3, false));
        fixture.store_refresh_token();
        if (c.refresh_status != 0) {
            fixture.hold_session("access-old", "ann@example.com", {10, 0});
            fixture.sign_in.set_answer("POST", "/oauth2/token", answer_with(c.refresh_status, c.refresh_body));
        } else {
            fixture.hold_usable_session();
        }
        if (c.upload_status == 0) {
            fixture.cloud.stop();
        } else if (c.upload_status != 200) {
            fixture.cloud.set_answer("POST", "/colors", answer_with(c.upload_status, "{}"));
        }
        // Taken before the run to show that the held access token survives unchanged.
        const auto session_before = fixture.session();

        sync_picks(fixture.app);

        EXPECT_EQ(fixture.problem(), kUnreachable) << c.name;
        const auto session = fixture.session();
        ASSERT_TRUE(session) << c.name;
        EXPECT_EQ(session->access_token, session_before->access_token) << c.name;
        // The stored refresh token keeps the fixture's default value.
        EXPECT_EQ(fixture.stored_token(), "rt-stored") << c.name;
        EXPECT_EQ(count_waiting(fixture.history()), 3u) << c.name;
        // A refresh that fails or is unusable is not followed by an upload.
        if (c.refresh_status != 0) {
            EXPECT_TRUE(fixture.uploads().empty()) << c.name;
        }
        const auto emitted = fixture.app->emitted();
        ASSERT_FALSE(emitted.empty()) << c.name;
        EXPECT_NE(emitted.back().payload.find(kUnreachable), std::string::npos) << c.name;
    }
}

TEST(Upload, WithoutSessionOrStoredTokenNothingIsSent) {
    struct Case {
        const char* name;
        void (*run)(shell::AppHandle);
        std::size_t views_sent;
        std::optional<std::string> problem_after;
    };
    const Case cases[] = {
        {"after a pick: problem cleared, view sent", sync_after_pick, 1, std::nullopt},
        {"at start-up: nothing at all", sync_at_startup, 0, "A sign-in failure's sentence."},
    };
    for (const auto& c : cases) {
        StandInFixture fixture(make_history(4, false));
        set_problem(*fixture.state, "A sign-in failure's sentence.");

        c.run(fixture.app);

        // No request reaches either service without a session or a stored token.
        EXPECT_TRUE(fixture.sign_in.requests().empty()) << c.name;
        EXPECT_TRUE(fixture.cloud.requests().empty()) << c.name;
        EXPECT_EQ(fixture.problem(), c.problem_after) << c.name;
        EXPECT_EQ(fixture.app->emit_count(), c.views_sent) << c.name;
    }
}

TEST(Upload, StartUpWithAStoredTokenRefreshesEvenWithNothingWaiting) {
    // Every pick is already synced.
    StandInFixture fixture(make_history(2, true));
    fixture.store_refresh_token();
    // At start-up the stored token is refreshed even with nothing to send, which gives a session
    // and two views.
    upload_at_startup_thread(fixture.app);
    EXPECT_EQ(fixture.refreshes().size(), 1u);
    EXPECT_TRUE(fixture.uploads().empty());
    EXPECT_TRUE(fixture.session());
    EXPECT_EQ(fixture.app->emit_count(), 2u);
}

TEST(Upload, ConcurrentRunsNeverSendAPickTwice) {
    StandInFixture fixture(make_history(150, false));
    fixture.hold_usable_session();
    // A slow answer gives a second run every chance to overlap the first.
    fixture.cloud.set_delay("POST", "/colors", std::chrono::milliseconds(50));

    // Three overlapping runs on worker threads; wait_for_workers returns after all of them finish.
    for (int run = 0; run < 3; ++run) {
        shell::AppHandle app = fixture.app;
        start_worker([app] { upload_after_pick_thread(app); });
    }
    wait_for_workers();

    const auto colors = fixture.cloud.received_colors();
    std::set<std::string> uids;
    for (const auto& color : colors) uids.insert(color["id"].get<std::string>());
    // 150 colors with 150 distinct ids in two requests: each pick went out once, in batches of 100
    // and 50.
    EXPECT_EQ(colors.size(), 150u);
    EXPECT_EQ(uids.size(), 150u);
    EXPECT_EQ(fixture.uploads().size(), 2u);
    EXPECT_EQ(count_waiting(fixture.history()), 0u);
}

TEST(Upload, MarksTheBatchByNumericIdInTheHistoryOfNow) {
    StandInFixture fixture(make_history(3, false));
    fixture.hold_usable_session();
    // While the first request is under way, pick 1 (in the batch) is removed
    // and pick 4 is made.
    std::atomic<bool> changed{false};
    fixture.cloud.set_observer([&](const RecordedRequest&) {
        // The exchange lets only the first request change the history.
        if (changed.exchange(true)) return;
        auto store = fixture.state->store.lock();
        // pop_back removes pick 1, the oldest, which the first batch carries; pick 4 goes in front
        // as the newest.
        store->history.pop_back();
        store->history.insert(store->history.begin(), make_history(4, false).front());
    });

    sync_picks(fixture.app);

    const auto uploads = fixture.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    // The second batch holds only pick 4, because the first batch's picks were found by id even
    // though positions shifted.
    const auto second = nlohmann::json::parse(uploads[1].body)["colors"];
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]["id"], make_history(4, false).front().uid);
    const auto history = fixture.history();
    ASSERT_EQ(history.size(), 3u);
    // Pick 1 was removed during the request, and the three that remain, pick 4 included, are all
    // synced.
    EXPECT_EQ(count_waiting(history), 0u);
}

}  // namespace
}  // namespace zivq::testing
