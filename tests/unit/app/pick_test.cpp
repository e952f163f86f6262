/*
 * Tests the colour pick flow: component_to_byte's conversion of sampled components, and, through
 * PickFlow, the effects of start_sampler and the sampler's selection callback. Those effects reach
 * the store, the clipboard, the state file, the emitted views, stderr and the sampler_open flag.
 * pick opens the sampler through the app handle, then makes the fake sampler deliver a colour, or
 * nothing for a cancel. Tests that leave upload workers behind wait for them before the next case
 * replaces the app.
 */
#include <regex>

#include "app/pick.hpp"
#include "model/view.hpp"
#include "picker_fixture.hpp"

namespace zivq::testing {
namespace {

// The components scale by 255 to exactly 30, 144 and 255.
constexpr platform::SampledColor kDodgerBlue{30 / 255.0, 144 / 255.0, 255 / 255.0};

TEST(ComponentToByte, LimitsScalesAndRoundsHalfAwayFromZero) {
    struct Case {
        double component;
        int byte;
    };
    // Values are clamped to 0..1, multiplied by 255 and rounded: 0.0019 gives 0.48 and so 0, 0.002
    // gives 0.51 and so 1, 0.5 gives 127.5 and rounds up to 128. NaN gives 0.
    const Case cases[] = {
        {-0.5, 0}, {0.0, 0}, {0.0019, 0}, {0.002, 1}, {0.5, 128},
        {127.0 / 255.0, 127}, {1.0, 255}, {1.7, 255}, {std::nan(""), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(component_to_byte(c.component), c.byte) << c.component;
}

class PickFlow : public PickerTest {
protected:
    // Asserting the sampler opened keeps a select from going to a sampler that was never shown.
    void pick(std::optional<platform::SampledColor> color = kDodgerBlue) {
        start_sampler(handle());
        ASSERT_TRUE(fakes.sampler->is_open());
        fakes.sampler->select(color);
    }
};

TEST_F(PickFlow, PickPutsEntryFirstCopiesCodeSavesAndSendsView) {
    start(store_with(2, 5));
    // With next_id 5 the new entry gets id 6. The wall time of 1,700,000,000 s and 987,654,321 ns
    // becomes picked_at 1,700,000,000,987 ms, with the part below a millisecond dropped.
    fakes.clock->set_wall({1'700'000'000, 987'654'321});
    pick();

    Store copy = *state().store.lock();
    ASSERT_EQ(copy.history.size(), 3u);
    const Entry& entry = copy.history.front();
    EXPECT_EQ(entry.id, 6u);
    EXPECT_EQ(copy.next_id, 6u);
    EXPECT_EQ(entry.color, (Rgb{30, 144, 255}));
    EXPECT_EQ(entry.picked_at, 1'700'000'000'987u);
    EXPECT_FALSE(entry.synced);
    // The uid must have the version-4 UUID layout in lowercase hex.
    EXPECT_TRUE(std::regex_match(entry.uid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << entry.uid;
    EXPECT_EQ(app->clipboard(), "#1E90FF");
    EXPECT_NE(file_text(state_file()).find("\"id\": 6"), std::string::npos);

    auto emitted = app->emitted();
    ASSERT_GE(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].event, "state-changed");
    EXPECT_NE(emitted[0].payload.find("\"hex\":\"#1E90FF\""), std::string::npos);
    EXPECT_FALSE(state().sampler_open.load());

    // The upload thread of a signed-out program clears the problem and sends the view once more.
    wait_for_workers();
    EXPECT_EQ(app->emit_count(), 2u);
}

// A second start while the sampler is open shows nothing new. After a selection ends the pick, the
// next start shows the sampler again without asking again.
TEST_F(PickFlow, SecondRequestWhileSamplerIsOpenOpensNoOtherButAsksTheOpenOneAgain) {
    start();
    start_sampler(handle());
    start_sampler(handle());
    EXPECT_EQ(fakes.sampler->shown, 1);
    // The sampler decides whether its open pick has stalled.
    EXPECT_EQ(fakes.sampler->asked_again, 1);
    fakes.sampler->select(kDodgerBlue);
    start_sampler(handle());
    EXPECT_EQ(fakes.sampler->shown, 2);
    EXPECT_EQ(fakes.sampler->asked_again, 1);
}

// A cancel leaves the history, clipboard, views and file untouched and clears the open state, so
// the next start shows the sampler again.
TEST_F(PickFlow, CancelLeavesEverythingAsItWasAndAllowsTheNextPick) {
    start(store_with(1, 1));
    pick(std::nullopt);
    EXPECT_EQ(state().store.lock()->history.size(), 1u);
    EXPECT_FALSE(app->clipboard().has_value());
    EXPECT_EQ(app->emit_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(state_file()));
    start_sampler(handle());
    EXPECT_EQ(fakes.sampler->shown, 2);
}

// For 500 entries, new id 1001 goes first, then 1000 down to 1000 - 198 = 802, giving 200 entries.
// For 199, the oldest entry, id 802, is kept as well.
TEST_F(PickFlow, HistoryIsCutToTwoHundredByThePick) {
    struct Case {
        std::size_t before;
        std::size_t after;
    };
    for (const Case c : {Case{199, 200}, Case{200, 200}, Case{500, 200}}) {
        app = FakeApp::create();
        start(store_with(c.before, 1000));
        pick();
        Store copy = *state().store.lock();
        ASSERT_EQ(copy.history.size(), c.after) << c.before;
        EXPECT_EQ(copy.history.front().id, 1001u);
        // The newest older entries stay; the oldest go.
        EXPECT_EQ(copy.history[1].id, 1000u);
        EXPECT_EQ(copy.history.back().id, 1000u - (c.after - 2));
        wait_for_workers();
    }
}

// The history is cleared directly in memory; next_id 7 survives, so the pick gets id 8.
TEST_F(PickFlow, IdsGoOnAfterTheHistoryWasCleared) {
    start(store_with(7, 7));
    state().store.lock()->history.clear();
    pick();
    EXPECT_EQ(state().store.lock()->history.front().id, 8u);
}

TEST_F(PickFlow, ClipboardGetsTheCodeOfTheCurrentFormat) {
    struct Case {
        Format format;
        const char* code;
    };
    // For 30, 144, 255 the hue is 210, the saturation 100%, and the lightness (255 + 30) / 2 / 255
    // = 55.9%, which rounds to 56%.
    for (const Case c : {Case{Format::Hex, "#1E90FF"}, Case{Format::Rgb, "rgb(30, 144, 255)"},
                         Case{Format::Hsl, "hsl(210, 100%, 56%)"}}) {
        app = FakeApp::create();
        Store store;
        store.format = c.format;
        start(std::move(store));
        pick();
        EXPECT_EQ(app->clipboard(), c.code);
        wait_for_workers();
    }
}

// Each failed save prints one line to stderr, and the entry, the copy and the emitted view still
// happen.
TEST_F(PickFlow, FailedSaveIsReportedAndThePickGoesOn) {
    std::filesystem::create_directories(state_file());  // a folder where the file belongs
    start();
    ::testing::internal::CaptureStderr();
    pick();
    pick();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(errors, std::regex("(could not save history: [^\n]+\n){2}"))) << errors;
    EXPECT_EQ(state().store.lock()->history.size(), 2u);
    EXPECT_EQ(app->clipboard(), "#1E90FF");
    EXPECT_GE(app->emit_count(), 2u);
}

TEST_F(PickFlow, FailedClipboardIsReportedAndThePickGoesOn) {
    start();
    app->clipboard_error = "no clipboard owner";
    ::testing::internal::CaptureStderr();
    pick();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "could not copy to the clipboard: no clipboard owner\n");
    EXPECT_EQ(state().store.lock()->history.size(), 1u);
    EXPECT_GE(app->emit_count(), 1u);
}

// The first case makes show fail at once; in the second, the sampler opens and then ends with an
// error. Both must print the same line, clear sampler_open and leave later picks able to open.
TEST_F(PickFlow, SamplerThatCannotStartIsReportedAndDoesNotBlockLaterPicks) {
    struct Case {
        const char* name;
        bool fails_later;  // the sampler opened, then found it cannot pick
    };
    start();
    for (const Case& c : {Case{"at once", false}, Case{"later", true}}) {
        SCOPED_TRACE(c.name);
        if (!c.fails_later) fakes.sampler->start_error = "no display";
        ::testing::internal::CaptureStderr();
        start_sampler(handle());
        if (c.fails_later) {
            EXPECT_TRUE(state().sampler_open.load());
            fakes.sampler->end(fail("no display"));
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "could not start the colour sampler: no display\n");
        EXPECT_FALSE(state().sampler_open.load());
        EXPECT_EQ(state().store.lock()->history.size(), 0u);
        fakes.sampler->start_error.clear();
        start_sampler(handle());
        EXPECT_TRUE(fakes.sampler->is_open());
        // Cancelling the open pick leaves the sampler closed for the next case.
        fakes.sampler->select(std::nullopt);
    }
}

// Once the event loop has ended, the dispatch to the main thread is refused. The error is printed,
// sampler_open is cleared and the sampler is never shown.
TEST_F(PickFlow, RefusedMainThreadDispatchIsReportedAndClearsTheFlag) {
    start();
    app->loop_ended = true;
    ::testing::internal::CaptureStderr();
    start_sampler(handle());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "could not start the colour sampler: the event loop has ended\n");
    EXPECT_FALSE(state().sampler_open.load());
    EXPECT_EQ(fakes.sampler->shown, 0);
}

// A wall time 5 s before the epoch yields picked_at 0.
TEST_F(PickFlow, ClockBeforeTheEpochGivesZero) {
    start();
    fakes.clock->set_wall({-5, 0});
    pick();
    EXPECT_EQ(state().store.lock()->history.front().picked_at, 0u);
}

// CapturingSampler keeps the selection callback so the test can call it twice itself; only one
// entry may result.
TEST_F(PickFlow, HandlerCalledTwiceActsOnce) {
    start();
    platform::ColorSampler::OnSelected captured;
    class CapturingSampler final : public platform::ColorSampler {
    public:
        explicit CapturingSampler(platform::ColorSampler::OnSelected& out) : out_(out) {}
        void show(OnSelected on_selected) override { out_ = std::move(on_selected); }
        void ask_again() override {}
        void close() override {}

    private:
        platform::ColorSampler::OnSelected& out_;
    };
    auto services = fakes.services();
    services.sampler = std::make_shared<CapturingSampler>(captured);
    auto other = FakeApp::create();
    // A second app with its own state and sampler keeps the captured callback apart from the
    // fixture's app.
    other->manage(std::make_shared<AppState>(Store{}, true, services, Endpoints{}));
    start_sampler(other);
    ASSERT_TRUE(captured);
    captured(std::optional(kDodgerBlue));
    captured(std::optional(kDodgerBlue));
    EXPECT_EQ(other->state<AppState>().store.lock()->history.size(), 1u);
    // Waits for the worker the one recorded pick started.
    wait_for_workers();
}

}  // namespace
}  // namespace zivq::testing
