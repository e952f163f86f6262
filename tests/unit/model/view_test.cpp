/*
 * Checks that build_view takes one consistent snapshot of AppState (format, shortcut flag,
 * history, session, sign-in flag, problem) and that view_to_json writes it as exact JSON bytes. A
 * table of cases arranges a fresh state, builds the view, writes it and compares byte for byte.
 * Further tests cover refusing text that is not UTF-8, emit_state sending the written view as one
 * "state-changed" event or nothing, and views built while two threads keep changing the state.
 */
#include "model/view.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_app.hpp"
#include "fakes/fake_platform.hpp"

namespace zivq {
namespace {

// Every entry gets a uid derived from its id, so cases only choose id, colour, pick time and the
// synced flag.
Entry entry(std::uint64_t id, Rgb color, std::uint64_t picked_at, bool synced) {
    return Entry{id, color, picked_at, "uid-" + std::to_string(id), synced};
}

// A fresh Store and empty Endpoints per call, so each case starts signed out with empty history
// and hex format.
std::shared_ptr<AppState> make_state(bool shortcut_ok, const testing::FakeServices& services) {
    return std::make_shared<AppState>(Store{}, shortcut_ok, services.services(), Endpoints{});
}

// Takes the account lock only while the session is replaced, so a concurrent build_view sees
// either the old session or the new one.
void hold_session(AppState& state, std::string email, platform::TimePoint expiry = {5000, 0}) {
    auto account = state.account.lock();
    *account = Session{"access", std::move(email), expiry};
}

void set_problem_text(AppState& state, std::optional<std::string> text) {
    auto problem = state.problem.lock();
    *problem = std::move(text);
}

void set_history(AppState& state, std::vector<Entry> history) {
    auto store = state.store.lock();
    store->history = std::move(history);
}

// One table row: the arrangement runs on a fresh state and json is the exact expected output,
// including key order and spacing.
struct ViewCase {
    std::string name;
    bool shortcut_ok;
    std::function<void(AppState&)> arrange;
    std::string json;
};

TEST(ViewJson, WritesTheViewByteForByte) {
    const ViewCase cases[] = {
        {"empty and signed out", true, [](AppState&) {},
         R"j({"format":"hex","shortcut":"Alt+Shift+C","shortcutOk":true,)j"
         R"j("account":{"state":"signedOut","email":"","waiting":0,"problem":null},"history":[]})j"},
        {"shortcut not registered, format rgb", false,
         [](AppState& state) { state.store.lock()->format = Format::Rgb; },
         R"j({"format":"rgb","shortcut":"Alt+Shift+C","shortcutOk":false,)j"
         R"j("account":{"state":"signedOut","email":"","waiting":0,"problem":null},"history":[]})j"},
        {"one pick", true,
         [](AppState& state) {
             // The hsl case traced: for 30,144,255 the max is 255 and min 30, so lightness is
             // 285/510 ≈ 56%, saturation is 225/225 = 100%, and hue is 60·((30−144)/225+4) ≈ 210.
             state.store.lock()->format = Format::Hsl;
             set_history(state, {entry(1, {30, 144, 255}, 1700000000123, false)});
         },
         R"j({"format":"hsl","shortcut":"Alt+Shift+C","shortcutOk":true,)j"
         R"j("account":{"state":"signedOut","email":"","waiting":1,"problem":null},)j"
         R"j("history":[{"id":1,"hex":"#1E90FF","rgb":"rgb(30, 144, 255)","hsl":"hsl(210, 100%, 56%)","pickedAt":1700000000123}]})j"},
        {"history order kept, waiting counts unsynced entries while signed out", true,
         [](AppState& state) {
             // The largest 64-bit id must come out as exact digits, so ids are never written
             // through a floating-point value; history keeps insertion order, and waiting is 2
             // because one of the three entries is synced.
             set_history(state, {entry(18446744073709551615u, {0, 0, 0}, 3, false), entry(2, {255, 255, 255}, 2, true),
                                 entry(1, {10, 11, 12}, 1, false)});
         },
         R"j({"format":"hex","shortcut":"Alt+Shift+C","shortcutOk":true,)j"
         R"j("account":{"state":"signedOut","email":"","waiting":2,"problem":null},"history":[)j"
         R"j({"id":18446744073709551615,"hex":"#000000","rgb":"rgb(0, 0, 0)","hsl":"hsl(0, 0%, 0%)","pickedAt":3},)j"
         R"j({"id":2,"hex":"#FFFFFF","rgb":"rgb(255, 255, 255)","hsl":"hsl(0, 0%, 100%)","pickedAt":2},)j"
         R"j({"id":1,"hex":"#0A0B0C","rgb":"rgb(10, 11, 12)","hsl":"hsl(210, 9%, 4%)","pickedAt":1}]})j"},
        {"problem text with every kind of escape", true,
         [](AppState& state) {
             set_problem_text(state, std::string("q\"b\\n\nl\xC3\xA9x\x1F|\b\t\f\r\x01\x7F/\xE2\x82\xAC"));
         },
         "{\"format\":\"hex\",\"shortcut\":\"Alt+Shift+C\",\"shortcutOk\":true,"
         "\"account\":{\"state\":\"signedOut\",\"email\":\"\",\"waiting\":0,"
         "\"problem\":\"q\\\"b\\\\n\\nl\xC3\xA9x\\u001f|\\b\\t\\f\\r\\u0001\x7F/\xE2\x82\xAC\"},\"history\":[]}"},
        {"signing in without a session", true, [](AppState& state) { state.signing_in = true; },
         R"j({"format":"hex","shortcut":"Alt+Shift+C","shortcutOk":true,)j"
         R"j("account":{"state":"signingIn","email":"","waiting":0,"problem":null},"history":[]})j"},
        {"a session decides before a running sign-in; the slash stays", true,
         [](AppState& state) {
             // A held session makes the state signedIn even while signing_in is set, and its email
             // is shown; the problem text is reported alongside.
             state.signing_in = true;
             hold_session(state, "a/b@example.com");
             set_problem_text(state, "Could not reach ZIVQ.");
         },
         R"j({"format":"hex","shortcut":"Alt+Shift+C","shortcutOk":true,)j"
         R"j("account":{"state":"signedIn","email":"a/b@example.com","waiting":0,"problem":"Could not reach ZIVQ."},)j"
         R"j("history":[]})j"},
        {"an expired session is still signed in; waiting counts every unsynced entry", true,
         [](AppState& state) {
             // The expiry is not looked at: a zero expiry still reads as signedIn. For colour
             // 1,0,0 lightness rounds to 0% while saturation is 1/1 = 100%.
             hold_session(state, "", {0, 0});
             set_history(state, {entry(2, {1, 0, 0}, 2, false), entry(1, {1, 0, 0}, 1, false)});
         },
         R"j({"format":"hex","shortcut":"Alt+Shift+C","shortcutOk":true,)j"
         R"j("account":{"state":"signedIn","email":"","waiting":2,"problem":null},"history":[)j"
         R"j({"id":2,"hex":"#010000","rgb":"rgb(1, 0, 0)","hsl":"hsl(0, 100%, 0%)","pickedAt":2},)j"
         R"j({"id":1,"hex":"#010000","rgb":"rgb(1, 0, 0)","hsl":"hsl(0, 100%, 0%)","pickedAt":1}]})j"},
    };
    // Fresh services and state per case, so no arrangement leaks into the next; a failed write
    // ends the whole test through ASSERT.
    for (const auto& [name, shortcut_ok, arrange, json] : cases) {
        SCOPED_TRACE(name);
        testing::FakeServices services;
        auto state = make_state(shortcut_ok, services);
        arrange(*state);
        auto written = view_to_json(build_view(*state));
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(*written, json);
    }
}

// The View is built by hand with no AppState, so only the invalid byte in the problem text can
// cause the refusal.
TEST(ViewJson, RefusesATextThatIsNotUtf8) {
    View view;
    view.shortcut = kShortcut;
    view.account.problem = std::string("bad \xFF byte");
    EXPECT_FALSE(view_to_json(view).ok());
}

TEST(EmitState, SendsTheWholeViewAsStateChanged) {
    testing::FakeServices services;
    auto state = make_state(true, services);
    set_history(*state, {entry(1, {30, 144, 255}, 5, false)});
    auto app = testing::FakeApp::create();
    app->manage(state);

    emit_state(app);

    auto emitted = app->emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].event, "state-changed");
    // The payload equals writing the same state directly, and the hex check below guards against
    // both sides being equally empty.
    EXPECT_EQ(emitted[0].payload, *view_to_json(build_view(*state)));
    EXPECT_NE(emitted[0].payload.find("\"hex\":\"#1E90FF\""), std::string::npos);
}

TEST(EmitState, DropsAViewThatCannotBeWritten) {
    testing::FakeServices services;
    auto state = make_state(true, services);
    // A lone lead byte with nothing after it is not valid UTF-8, so writing fails.
    set_problem_text(*state, std::string("\xC3"));
    auto app = testing::FakeApp::create();
    app->manage(state);

    emit_state(app);

    // A failed write sends no event at all rather than a partial payload.
    EXPECT_TRUE(app->emitted().empty());
}

// Views built while other threads change the store, the session, the flag and
// the problem are each a consistent picture of one moment.
TEST(BuildView, IsConsistentWhileOtherThreadsChangeTheState) {
    testing::FakeServices services;
    auto state = make_state(true, services);
    std::atomic<bool> done{false};

    // The writers keep going until the viewer has checked all its views.
    std::thread picker([&] {
        // Ids grow with each insert at the front, and the list is capped at 20, so any consistent
        // snapshot has strictly falling ids and only unsynced entries.
        for (std::uint64_t id = 1; !done; ++id) {
            auto store = state->store.lock();
            store->history.insert(store->history.begin(), entry(id, {1, 2, 3}, id, false));
            if (store->history.size() > 20) store->history.pop_back();
        }
    });
    std::thread account([&] {
        for (int round = 0; !done; ++round) {
            if (round % 2 == 0) {
                hold_session(*state, "me@example.com");
            } else {
                // Clearing the session leaves signingIn or signedOut, depending on the flag set on
                // the next line.
                state->account.lock()->reset();
            }
            state->signing_in = round % 3 == 0;
            set_problem_text(*state, round % 5 == 0 ? std::optional<std::string>("p") : std::nullopt);
        }
    });
    // A failed check leaves the lambda, so the writers are still stopped and joined.
    auto check_views = [&] {
        for (int round = 0; round < 500; ++round) {
            View view = build_view(*state);
            // Only holds if history and the waiting count come from one locked read of the store,
            // since every inserted entry is unsynced.
            ASSERT_EQ(view.account.waiting, view.history.size());
            for (std::size_t i = 1; i < view.history.size(); ++i) {
                ASSERT_GT(view.history[i - 1].id, view.history[i].id);
            }
            // The email must match the state from the same snapshot: the one email when signed in,
            // empty otherwise.
            if (view.account.state == "signedIn") {
                ASSERT_EQ(view.account.email, "me@example.com");
            } else {
                ASSERT_TRUE(view.account.state == "signingIn" || view.account.state == "signedOut");
                ASSERT_EQ(view.account.email, "");
            }
            ASSERT_TRUE(view_to_json(view).ok());
        }
    };
    check_views();
    // done is set only after all checks, and before the joins; without it both writer loops would
    // never end and join would block.
    done = true;
    picker.join();
    account.join();
}

}  // namespace
}  // namespace zivq
