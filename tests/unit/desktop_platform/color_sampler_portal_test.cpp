#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_services.hpp"
#include "unit/desktop_platform/fake_portal.hpp"
#include "unit/desktop_platform/x11_test_input.hpp"

namespace zivq::platform {
namespace {

using testing::FakeInput;
using testing::FakePortal;
using testing::run_main_loop_until;
using Colour = std::array<double, 3>;

constexpr const char* kScreenshotXml =
    "<node><interface name='org.freedesktop.portal.Screenshot'>"
    "<method name='PickColor'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "</interface></node>";
// A portal whose Screenshot interface has no colour picker: a call of
// PickColor gets an error reply.
constexpr const char* kScreenshotWithoutPickerXml =
    "<node><interface name='org.freedesktop.portal.Screenshot'>"
    "<method name='Screenshot'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "</interface></node>";

// The portal's Screenshot interface. Requests wait until answer() sends
// their Response, or until the caller closes them.
class FakeScreenshotPortal {
public:
    enum class Kind {
        Answering,
        OwnPaths,      // Requests live at paths of the portal's own choosing, as older portals made them
        NeverReplies,  // the PickColor call itself is never answered
        RepliesLate,   // the call is answered after the X11 session's bound, as a portal still starting does
        NoPicker,      // PickColor is an unknown method
    };
    explicit FakeScreenshotPortal(Kind kind = Kind::Answering)
        : kind_(kind),
          portal_(kind == Kind::NoPicker ? kScreenshotWithoutPickerXml : kScreenshotXml,
                  [this](const std::string& sender, const std::string&, GVariant* parameters) {
                      return on_pick_color(sender, parameters);
                  }) {}

    bool owns_name() const { return portal_.owns_name(); }
    std::size_t calls() {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    // The paths of the requests the caller closed, in order.
    std::vector<std::string> closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    std::string path_of(std::size_t call) {
        std::lock_guard lock(mutex_);
        return requests_.at(call).path;
    }
    // Sends the Response of the latest request.
    void answer(guint32 response, std::optional<Colour> color) { answer_call(calls() - 1, response, color); }
    // Sends the Response of the request of one call, counted from 0.
    void answer_call(std::size_t call, guint32 response, std::optional<Colour> color) {
        Request request;
        {
            std::lock_guard lock(mutex_);
            request = requests_.at(call);
        }
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        if (color) {
            g_variant_builder_add(&results, "{sv}", "color",
                                  g_variant_new("(ddd)", (*color)[0], (*color)[1], (*color)[2]));
        }
        portal_.emit(request.sender, FakePortal::response(request.path, response, &results));
    }

private:
    struct Request {
        std::string sender;
        std::string path;
    };

    FakePortal::Answer on_pick_color(const std::string& sender, GVariant* parameters) {
        const gchar* parent = nullptr;
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
        const gchar* token = "none";
        g_variant_lookup(options, "handle_token", "&s", &token);
        static unsigned own_path_count = 0;
        std::string path = kind_ == Kind::OwnPaths
                               ? "/org/freedesktop/portal/desktop/request/old/" + std::to_string(++own_path_count)
                               : FakePortal::request_path(sender, token);
        g_variant_unref(options);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(Request{sender, path});
        }
        portal_.export_request(path, [this, path] {
            std::lock_guard lock(mutex_);
            closed_.push_back(path);
        });
        if (kind_ == Kind::NeverReplies) return FakePortal::Answer{nullptr, {}};
        if (kind_ == Kind::RepliesLate) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return FakePortal::Answer{g_variant_new("(o)", path.c_str()), {}};
    }

    Kind kind_;
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<std::string> closed_;
    FakePortal portal_;  // last: it calls back into the members above
};

// What one pick came to, in a form tests compare.
struct Seen {
    bool error = false;
    std::optional<Colour> colour;
    bool operator==(const Seen&) const = default;
};

Seen seen(const ColorSampler::Outcome& outcome) {
    if (!outcome) return Seen{true, std::nullopt};
    if (!*outcome) return Seen{};
    return Seen{false, Colour{(*outcome)->red, (*outcome)->green, (*outcome)->blue}};
}

class PortalSamplerTest : public ::testing::Test {
protected:
    void show(ColorSampler& sampler) {
        sampler.show([this](ColorSampler::Outcome outcome) { outcomes.push_back(seen(outcome)); });
    }
    bool wait_for(std::size_t count) {
        return run_main_loop_until([&] { return outcomes.size() >= count; });
    }
    // Sends the Response until the sampler has handed on `count` outcomes: a
    // Response at a path of the portal's own choosing is heard only once the
    // sampler has the call's reply, which names that path.
    bool answer_until_heard(FakeScreenshotPortal& portal, guint32 response, std::optional<Colour> color,
                            std::size_t count) {
        for (int tries = 0; tries < 100 && outcomes.size() < count; ++tries) {
            portal.answer(response, color);
            testing::run_main_loop_for(50);
        }
        return outcomes.size() >= count;
    }
    // Whether an override-redirect window is on screen: the loupe's magnifier.
    bool loupe_is_open() {
        Display* display = input.display();
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        bool found = false;
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
            found = found || (attributes.map_state == IsViewable && attributes.override_redirect);
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    FakeInput input;
    std::vector<Seen> outcomes;
};

const Colour kColour{0.25, 0.5, 0.75};

TEST_F(PortalSamplerTest, HandsOnWhatThePortalAnswers) {
    using Kind = FakeScreenshotPortal::Kind;
    struct Case {
        const char* name;
        Kind kind;
        guint32 response;
        std::optional<Colour> color;
        Seen expected;
    };
    const Case cases[] = {
        {"picked", Kind::Answering, 0, kColour, Seen{false, kColour}},
        {"picked, older portal's request path", Kind::OwnPaths, 0, kColour, Seen{false, kColour}},
        {"cancelled", Kind::Answering, 1, std::nullopt, Seen{}},
        {"success without a colour", Kind::Answering, 0, std::nullopt, Seen{}},
    };
    for (DesktopSession session : {DesktopSession::Wayland, DesktopSession::X11}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (session == DesktopSession::X11 ? ", X11" : ", Wayland"));
            outcomes.clear();
            FakeScreenshotPortal portal(c.kind);
            ASSERT_TRUE(portal.owns_name());
            auto sampler = make_color_sampler(session);
            show(*sampler);
            ASSERT_TRUE(run_main_loop_until([&] { return portal.calls() == 1; }));
            ASSERT_TRUE(answer_until_heard(portal, c.response, c.color, 1));
            EXPECT_EQ(outcomes[0], c.expected);
            // A second Response on the same path is not a second pick; the
            // next pick asks the portal again.
            portal.answer(0, kColour);
            show(*sampler);
            ASSERT_TRUE(run_main_loop_until([&] { return portal.calls() == 2; }));
            ASSERT_TRUE(answer_until_heard(portal, 1, std::nullopt, 2));
            EXPECT_EQ(outcomes, (std::vector<Seen>{c.expected, Seen{}}));
            EXPECT_FALSE(loupe_is_open());
        }
    }
}

// How a portal fails to pick, and what the failure does to the portal.
enum class Failure { EndedResponse, ErrorReply, NoReply, NoPortal };

struct FailingPortal {
    std::unique_ptr<FakeScreenshotPortal> portal;
    Failure failure;

    explicit FailingPortal(Failure how) : failure(how) {
        using Kind = FakeScreenshotPortal::Kind;
        if (how == Failure::NoPortal) return;
        Kind kind = how == Failure::ErrorReply ? Kind::NoPicker
                    : how == Failure::NoReply  ? Kind::NeverReplies
                                               : Kind::Answering;
        portal = std::make_unique<FakeScreenshotPortal>(kind);
    }
    // Makes the pending request fail once the portal has it.
    bool fail_request(std::size_t calls_before) {
        if (failure != Failure::EndedResponse) return true;
        if (!run_main_loop_until([&] { return portal->calls() == calls_before + 1; })) return false;
        portal->answer(2, kColour);
        return true;
    }
    std::size_t calls() const { return portal && failure != Failure::ErrorReply ? portal->calls() : 0; }
};

struct FailureCase {
    const char* name;
    Failure failure;
};
const FailureCase kFailures[] = {
    {"response 2", Failure::EndedResponse},
    {"error reply", Failure::ErrorReply},
    {"no reply to the call", Failure::NoReply},
    {"no portal", Failure::NoPortal},
};

// The X11 session's bound for both sessions: a Wayland session waits 25 s,
// too long for tests of a call never answered.
constexpr PortalTimings kShortBounds{2000, 2000, 3000};

// Waits long enough for the reply bound of a call that is never answered.
bool wait_past_reply_bound(const std::function<bool()>& done) {
    for (int tries = 0; tries < 3; ++tries) {
        if (run_main_loop_until(done)) return true;
    }
    return false;
}

TEST_F(PortalSamplerTest, InAnX11SessionAPortalThatCannotPickOpensTheLoupeForThisAndLaterPicks) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        outcomes.clear();
        FailingPortal failing(c.failure);
        auto sampler = make_color_sampler(DesktopSession::X11);
        show(*sampler);
        ASSERT_TRUE(failing.fail_request(0));
        ASSERT_TRUE(wait_past_reply_bound([&] { return loupe_is_open() || !outcomes.empty(); }));
        ASSERT_TRUE(outcomes.empty()) << "the failure was handed on instead of opening the loupe";
        input.chord({XK_Escape});
        ASSERT_TRUE(wait_for(1));
        const std::size_t calls = failing.calls();

        // The next pick goes straight to the loupe.
        show(*sampler);
        ASSERT_TRUE(run_main_loop_until([&] { return loupe_is_open(); }));
        EXPECT_EQ(failing.calls(), calls);
        input.chord({XK_Escape});
        ASSERT_TRUE(wait_for(2));
        EXPECT_EQ(outcomes, (std::vector<Seen>{Seen{}, Seen{}}));
    }
}

TEST_F(PortalSamplerTest, InAWaylandSessionAPortalThatCannotPickIsAnErrorAndIsAskedAgain) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        outcomes.clear();
        FailingPortal failing(c.failure);
        auto sampler = make_color_sampler(DesktopSession::Wayland, kShortBounds);
        for (std::size_t pick = 0; pick < 2; ++pick) {
            show(*sampler);
            ASSERT_TRUE(failing.fail_request(pick));
            ASSERT_TRUE(wait_past_reply_bound([&] { return outcomes.size() == pick + 1; }));
            EXPECT_FALSE(loupe_is_open());
        }
        EXPECT_EQ(outcomes, (std::vector<Seen>{Seen{true, std::nullopt}, Seen{true, std::nullopt}}));
        if (c.failure == Failure::EndedResponse || c.failure == Failure::NoReply) {
            EXPECT_EQ(failing.calls(), 2u);
        }
    }
}

TEST_F(PortalSamplerTest, InAWaylandSessionAPortalThatRepliesLateStillPicks) {
    // With no loupe to stand in, a portal that answers the call after the
    // X11 session's bound (one that D-Bus is still starting) is waited for:
    // its picker opens all the same, and the user's pick must count.
    FakeScreenshotPortal portal(FakeScreenshotPortal::Kind::RepliesLate);
    ASSERT_TRUE(portal.owns_name());
    auto sampler = make_color_sampler(DesktopSession::Wayland);
    show(*sampler);
    ASSERT_TRUE(run_main_loop_until([&] { return portal.calls() == 1; }));
    testing::run_main_loop_for(3000);
    ASSERT_TRUE(outcomes.empty()) << "the late reply was taken for a failure";
    ASSERT_TRUE(answer_until_heard(portal, 0, kColour, 1));
    EXPECT_EQ(outcomes, (std::vector<Seen>{Seen{false, kColour}}));
}

TEST_F(PortalSamplerTest, NoSessionIsAnError) {
    auto sampler = make_color_sampler(DesktopSession::NoDisplay);
    show(*sampler);
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(outcomes, (std::vector<Seen>{Seen{true, std::nullopt}}));
    EXPECT_FALSE(loupe_is_open());
}

TEST_F(PortalSamplerTest, ThePickColorCallDoesNotHoldUpTheMainLoop) {
    FakeScreenshotPortal portal(FakeScreenshotPortal::Kind::NeverReplies);
    ASSERT_TRUE(portal.owns_name());
    auto sampler = make_color_sampler(DesktopSession::Wayland, kShortBounds);
    std::vector<std::string> events;
    guint tick = g_timeout_add(
        100,
        [](gpointer data) {
            static_cast<std::vector<std::string>*>(data)->push_back("tick");
            return G_SOURCE_REMOVE;
        },
        &events);
    sampler->show([&](ColorSampler::Outcome outcome) { events.push_back(outcome ? "picked" : "error"); });
    ASSERT_TRUE(wait_past_reply_bound([&] { return events.size() == 2; })) << ::testing::PrintToString(events);
    // The timer ran while the call waited for its reply; the call then ended
    // as a failure.
    EXPECT_EQ(events, (std::vector<std::string>{"tick", "error"}));
    EXPECT_EQ(portal.calls(), 1u);
    if (std::find(events.begin(), events.end(), "tick") == events.end()) g_source_remove(tick);
}

// A request counts as stalled after a second here, to keep the tests short.
constexpr PortalTimings kQuickStall{2000, 2000, 1000};

TEST_F(PortalSamplerTest, AskedAgainAStalledRequestIsClosedAndThePickGoesOn) {
    for (DesktopSession session : {DesktopSession::X11, DesktopSession::Wayland}) {
        const bool x11 = session == DesktopSession::X11;
        SCOPED_TRACE(x11 ? "X11" : "Wayland");
        outcomes.clear();
        FakeScreenshotPortal portal;
        ASSERT_TRUE(portal.owns_name());
        auto sampler = make_color_sampler(session, kQuickStall);
        show(*sampler);
        ASSERT_TRUE(run_main_loop_until([&] { return portal.calls() == 1; }));
        testing::run_main_loop_for(100);
        // Asked again soon, the portal's picker may well be on screen: it stays.
        sampler->ask_again();
        testing::run_main_loop_for(300);
        EXPECT_EQ(portal.calls(), 1u);
        EXPECT_TRUE(portal.closed().empty());
        EXPECT_FALSE(loupe_is_open());

        testing::run_main_loop_for(800);
        sampler->ask_again();
        ASSERT_TRUE(run_main_loop_until([&] { return !portal.closed().empty(); }));
        EXPECT_EQ(portal.closed(), std::vector<std::string>{portal.path_of(0)});
        if (x11) {
            // The loupe picks for this pick and the later ones.
            ASSERT_TRUE(run_main_loop_until([&] { return loupe_is_open(); }));
            input.chord({XK_Escape});
            ASSERT_TRUE(wait_for(1));
            show(*sampler);
            ASSERT_TRUE(run_main_loop_until([&] { return loupe_is_open(); }));
            input.chord({XK_Escape});
            ASSERT_TRUE(wait_for(2));
            EXPECT_EQ(portal.calls(), 1u);
            EXPECT_EQ(outcomes, (std::vector<Seen>{Seen{}, Seen{}}));
        } else {
            // The portal is asked anew, and its answer is the pick's.
            ASSERT_TRUE(run_main_loop_until([&] { return portal.calls() == 2; }));
            ASSERT_TRUE(answer_until_heard(portal, 0, kColour, 1));
            EXPECT_EQ(outcomes, (std::vector<Seen>{Seen{false, kColour}}));
            EXPECT_FALSE(loupe_is_open());
        }
        // A Response of the closed request after all is no second outcome.
        portal.answer_call(0, 0, Colour{1, 1, 1});
        testing::run_main_loop_for(200);
        EXPECT_EQ(outcomes.size(), x11 ? 2u : 1u);
    }
}

TEST_F(PortalSamplerTest, InAnX11SessionALateReplyIsClosedAtOnceAndOnlyTheLoupePicks) {
    FakeScreenshotPortal portal(FakeScreenshotPortal::Kind::RepliesLate);
    ASSERT_TRUE(portal.owns_name());
    auto sampler = make_color_sampler(DesktopSession::X11);
    show(*sampler);
    ASSERT_TRUE(wait_past_reply_bound([&] { return loupe_is_open(); }));
    // The reply comes half a second after the bound and names the request
    // whose picker the portal would now show: it is closed.
    ASSERT_TRUE(run_main_loop_until([&] { return !portal.closed().empty(); }));
    EXPECT_EQ(portal.closed(), std::vector<std::string>{portal.path_of(0)});
    portal.answer(0, Colour{0.5, 0.5, 0.5});
    testing::run_main_loop_for(200);
    EXPECT_TRUE(outcomes.empty()) << "the closed request's Response was taken for the pick";
    input.chord({XK_Escape});
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(outcomes, (std::vector<Seen>{Seen{}}));
}

TEST_F(PortalSamplerTest, ClosingTheSamplerClosesTheWaitingRequestAndHandsOnNothing) {
    for (DesktopSession session : {DesktopSession::X11, DesktopSession::Wayland}) {
        SCOPED_TRACE(session == DesktopSession::X11 ? "X11" : "Wayland");
        outcomes.clear();
        FakeScreenshotPortal portal;
        ASSERT_TRUE(portal.owns_name());
        auto sampler = make_color_sampler(session);
        show(*sampler);
        ASSERT_TRUE(run_main_loop_until([&] { return portal.calls() == 1; }));
        testing::run_main_loop_for(200);
        sampler->close();
        ASSERT_TRUE(run_main_loop_until([&] { return !portal.closed().empty(); }));
        EXPECT_EQ(portal.closed(), std::vector<std::string>{portal.path_of(0)});
        portal.answer(0, kColour);
        testing::run_main_loop_for(200);
        EXPECT_TRUE(outcomes.empty());
        EXPECT_FALSE(loupe_is_open());
    }
}

}  // namespace
}  // namespace zivq::platform
