/*
 * Tests handle_command, which dispatches named calls from the window, through the Commands
 * fixture. call builds a shell::Invoke whose reply callback counts replies and keeps the last one.
 * Each test can then check that a call was handled, answered exactly once, and either answered a
 * value or rejected with text. The tests cover exact name matching and argument checks for
 * set_format, remove_entry and copy_text. They also cover saving to the state file, sending
 * state-changed views, and keeping an in-memory change when the save fails.
 */
#include "app/commands.hpp"
#include "picker_fixture.hpp"

namespace zivq::testing {
namespace {

class Commands : public PickerTest {
protected:
    // Sends one call; returns whether it was handled and keeps the reply.
    bool call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        // Reset before each call so the counters describe only this call; a handler that never
        // replies leaves replies at 0 and reply empty.
        replies = 0;
        reply.reset();
        shell::Invoke invoke{name, std::move(args), app, [this](shell::Reply answer) {
                                 ++replies;
                                 reply.emplace(std::move(answer));
                             }};
        return handle_command(invoke);
    }
    // Each helper returns a marker instead of failing when the reply is missing or of the other
    // kind, so a wrong outcome shows up as a failed comparison.
    std::string answered() const { return reply && reply->ok() ? reply->value() : "<rejected>"; }
    std::string rejection() const { return reply && !reply->ok() ? reply->error() : "<answered>"; }

    int replies = 0;
    std::optional<shell::Reply> reply;
};

// Names that differ by case, separator, a trailing character or a trailing space are not handled
// and get no reply. Each real name is handled with exactly one reply.
TEST_F(Commands, NamesMatchExactly) {
    start();
    for (const char* name : {"Get_view", "get_view ", "get-view", "getview", "", "sign_in_", "GET_VIEW"}) {
        EXPECT_FALSE(call(name)) << name;
        EXPECT_EQ(replies, 0) << name;
    }
    for (const char* name : {"get_view", "pick_color", "clear_history", "cancel_sign_in", "open_dashboard"}) {
        EXPECT_TRUE(call(name)) << name;
        EXPECT_EQ(replies, 1) << name;
    }
}

// get_view only reads: the answer carries the view, no view is emitted and no state file is
// written.
TEST_F(Commands, GetViewAnswersTheViewAndChangesNothing) {
    start(store_with(1, 1), false);
    ASSERT_TRUE(call("get_view"));
    const auto view = nlohmann::json::parse(answered());
    EXPECT_EQ(view["format"], "hex");
    EXPECT_EQ(view["shortcutOk"], false);
    EXPECT_EQ(view["history"].size(), 1u);
    EXPECT_EQ(app->emit_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(state_file()));
}

// The format is accepted as a lowercase string or as an object with exactly one key mapped to
// null. Uppercase or capitalised names, non-null values, empty or multi-key objects, numbers and a
// missing key are all rejected. A rejection's text names both the argument and the command.
TEST_F(Commands, SetFormatArgumentForms) {
    struct Case {
        nlohmann::json args;
        std::optional<Format> stored;  // nothing: rejected
    };
    const Case cases[] = {
        {{{"format", "hsl"}}, Format::Hsl},
        {{{"format", {{"rgb", nullptr}}}}, Format::Rgb},
        {{{"format", "HSL"}}, std::nullopt},
        {{{"format", "Hex"}}, std::nullopt},
        {{{"format", {{"rgb", 1}}}}, std::nullopt},
        {{{"format", nlohmann::json::object()}}, std::nullopt},
        {{{"format", {{"rgb", nullptr}, {"hex", nullptr}}}}, std::nullopt},
        {{{"format", 3}}, std::nullopt},
        {nlohmann::json::object(), std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case gets a new app and no state file, so a rejection can be shown to write nothing
        // and to leave the default Hex.
        app = FakeApp::create();
        std::filesystem::remove(state_file());
        start();
        ASSERT_TRUE(call("set_format", c.args));
        if (c.stored) {
            EXPECT_EQ(answered(), "null") << c.args;
            EXPECT_EQ(state().store.lock()->format, *c.stored);
            EXPECT_EQ(app->emit_count(), 1u);
        } else {
            EXPECT_NE(rejection().find("format"), std::string::npos) << c.args << rejection();
            EXPECT_NE(rejection().find("set_format"), std::string::npos) << c.args;
            EXPECT_EQ(state().store.lock()->format, Format::Hex);
            EXPECT_EQ(app->emit_count(), 0u);
            EXPECT_FALSE(std::filesystem::exists(state_file()));
        }
    }
}

// Nothing compares the old and new format: setting hex again still writes the file and emits once.
TEST_F(Commands, SetFormatToTheCurrentOneStillSavesAndSends) {
    start();
    ASSERT_TRUE(call("set_format", {{"format", "hex"}}));
    EXPECT_EQ(answered(), "null");
    EXPECT_TRUE(std::filesystem::exists(state_file()));
    EXPECT_EQ(app->emit_count(), 1u);
}

TEST_F(Commands, RemoveEntryArgumentForms) {
    // The id must be a non-negative integer that fits in 64 bits. A string, a fraction, a
    // negative, exponent form, null, 2^64 and a missing id are each rejected without touching the
    // three entries or emitting.
    const char* rejected[] = {R"({"id":"3"})", R"({"id":2.5})", R"({"id":-1})", R"({"id":1e2})",
                              R"({"id":null})", R"({"id":18446744073709551616})", R"({})"};
    for (const char* args : rejected) {
        app = FakeApp::create();
        start(store_with(3, 3));
        ASSERT_TRUE(call("remove_entry", nlohmann::json::parse(args)));
        EXPECT_NE(rejection().find("id"), std::string::npos) << args;
        EXPECT_EQ(state().store.lock()->history.size(), 3u) << args;
        EXPECT_EQ(app->emit_count(), 0u) << args;
    }
}

TEST_F(Commands, RemoveEntryRemovesEveryEntryWithTheIdAndSavesEvenWhenNoneMatched) {
    Store store = store_with(4, 4);
    // store_with(4, 4) gives ids 4, 3, 2, 1, newest first; setting the last one to 3 makes two 3s,
    // both go, and 4 and 2 remain.
    store.history[3].id = 3;  // two entries share id 3, as after a hand-edited file
    start(std::move(store));
    ASSERT_TRUE(call("remove_entry", nlohmann::json::parse(R"({"id":3})")));
    EXPECT_EQ(answered(), "null");
    std::vector<std::uint64_t> ids;
    for (const Entry& entry : state().store.lock()->history) ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{4, 2}));

    std::filesystem::remove(state_file());
    // The largest 64-bit id matches nothing, yet the file is written again and a second view goes
    // out.
    ASSERT_TRUE(call("remove_entry", nlohmann::json::parse(R"({"id":18446744073709551615})")));
    EXPECT_EQ(answered(), "null");
    EXPECT_TRUE(std::filesystem::exists(state_file()));
    EXPECT_EQ(app->emit_count(), 2u);
}

// next_id stays 9 so later picks do not reuse ids, and the saved file carries it too.
TEST_F(Commands, ClearHistoryKeepsNextIdAndFormat) {
    Store store = store_with(5, 9);
    store.format = Format::Rgb;
    start(std::move(store));
    ASSERT_TRUE(call("clear_history"));
    EXPECT_EQ(answered(), "null");
    Store copy = *state().store.lock();
    EXPECT_TRUE(copy.history.empty());
    EXPECT_EQ(copy.next_id, 9u);
    EXPECT_EQ(copy.format, Format::Rgb);
    EXPECT_NE(file_text(state_file()).find("\"next_id\": 9"), std::string::npos);
}

// The change stays in memory and the next pick acts on it, so the window must
// show it even though the save failed.
TEST_F(Commands, FailedSaveRejectsWithTheSaveTextKeepsTheChangeAndShowsIt) {
    // A directory at the state file's path makes every save below fail.
    std::filesystem::create_directories(state_file());
    struct Case {
        const char* name;
        nlohmann::json args;
        const char* format;         // what the view sent afterwards shows
        std::size_t history_length;
    };
    const Case cases[] = {{"set_format", {{"format", "rgb"}}, "rgb", 3},
                          {"remove_entry", nlohmann::json::parse(R"({"id":2})"), "rgb", 2},
                          {"clear_history", nlohmann::json::object(), "rgb", 0}};
    // The cases run in order on one store: the format becomes rgb, id 2 is removed leaving two
    // entries, then all are cleared. Each step still emits a view showing its change.
    start(store_with(3, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t sent_before = app->emit_count();
        ASSERT_TRUE(call(c.name, c.args));
        // The rejection text is the save error itself.
        EXPECT_EQ(rejection(), "Is a directory (os error 21)");
        ASSERT_EQ(app->emit_count(), sent_before + 1);
        const FakeApp::Emitted sent = app->emitted().back();
        EXPECT_EQ(sent.event, "state-changed");
        const auto view = nlohmann::json::parse(sent.payload);
        EXPECT_EQ(view["format"], c.format);
        EXPECT_EQ(view["history"].size(), c.history_length);
    }
    Store copy = *state().store.lock();
    EXPECT_EQ(copy.format, Format::Rgb);
    EXPECT_TRUE(copy.history.empty());

    // What the window shows is what the next pick does.
    ASSERT_TRUE(call("pick_color"));
    fakes.sampler->select(platform::SampledColor{0, 0, 1});
    EXPECT_EQ(app->clipboard(), "rgb(0, 0, 255)");
    EXPECT_EQ(nlohmann::json::parse(app->emitted().back().payload)["history"].size(), 1u);
}

// Empty text is written as it is, and a non-string or missing text is rejected with text naming
// the argument.
TEST_F(Commands, CopyTextWritesTheClipboardOrRejectsWithItsError) {
    start();
    ASSERT_TRUE(call("copy_text", {{"text", "rgb(1, 2, 3)"}}));
    EXPECT_EQ(answered(), "null");
    EXPECT_EQ(app->clipboard(), "rgb(1, 2, 3)");

    ASSERT_TRUE(call("copy_text", {{"text", ""}}));
    EXPECT_EQ(app->clipboard(), "");

    ASSERT_TRUE(call("copy_text", {{"text", 5}}));
    EXPECT_NE(rejection().find("text"), std::string::npos);
    ASSERT_TRUE(call("copy_text"));
    EXPECT_NE(rejection().find("text"), std::string::npos);

    // A clipboard error becomes the rejection text, and no view is sent.
    app->clipboard_error = "clipboard is gone";
    ASSERT_TRUE(call("copy_text", {{"text", "#000000"}}));
    EXPECT_EQ(rejection(), "clipboard is gone");
    EXPECT_EQ(app->emit_count(), 0u);
}

// The opener's error is ignored: the address is still opened once and the call answers null.
TEST_F(Commands, OpenDashboardOpensTheAddressAndIgnoresTheOutcome) {
    start();
    app->opener_error = "no browser";
    ASSERT_TRUE(call("open_dashboard"));
    EXPECT_EQ(answered(), "null");
    EXPECT_EQ(app->opened(), std::vector<std::string>{"https://zivq.example/"});
}

// pick_color answers before any colour is chosen, and a second call while the sampler is open does
// not show it again.
TEST_F(Commands, PickColorOpensTheSamplerAndAnswersAtOnce) {
    start();
    ASSERT_TRUE(call("pick_color"));
    EXPECT_EQ(answered(), "null");
    EXPECT_TRUE(fakes.sampler->is_open());
    ASSERT_TRUE(call("pick_color"));
    EXPECT_EQ(fakes.sampler->shown, 1);
}

// Clearing keeps next_id at 7, so the first pick after it gets id 8.
TEST_F(Commands, ClearThenPickContinuesTheIds) {
    start(store_with(7, 7));
    ASSERT_TRUE(call("clear_history"));
    ASSERT_TRUE(call("pick_color"));
    fakes.sampler->select(platform::SampledColor{0, 0, 0});
    EXPECT_EQ(state().store.lock()->history.front().id, 8u);
}

}  // namespace
}  // namespace zivq::testing
