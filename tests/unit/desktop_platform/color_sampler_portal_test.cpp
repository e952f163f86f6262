#include <gio/gio.h>
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/linux_services.hpp"
#include "unit/desktop_platform/fake_portal.hpp"
#include "unit/desktop_platform/x11_test_input.hpp"

namespace zivq::platform {
namespace {

using testing::FakeInput;
using testing::FakePortal;
using testing::run_main_loop_until;

constexpr const char* kScreenshotXml =
    "<node><interface name='org.freedesktop.portal.Screenshot'>"
    "<method name='PickColor'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "</interface></node>";

// The portal's Screenshot interface. Requests wait until answer() sends
// their Response.
class FakeScreenshotPortal {
public:
    // `own_paths`: Requests live at paths of the portal's own choosing, like
    // older portals made them, instead of where the token puts them.
    explicit FakeScreenshotPortal(bool own_paths = false)
        : own_paths_(own_paths),
          portal_(kScreenshotXml, [this](const std::string& sender, const std::string&, GVariant* parameters) {
              return on_pick_color(sender, parameters);
          }) {}

    bool owns_name() const { return portal_.owns_name(); }
    std::size_t calls() {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    // Sends the Response of the latest request.
    void answer(guint32 response, std::optional<std::array<double, 3>> color) {
        Request request;
        {
            std::lock_guard lock(mutex_);
            request = requests_.back();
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
        std::string path = own_paths_
                               ? "/org/freedesktop/portal/desktop/request/old/" + std::to_string(++own_path_count)
                               : FakePortal::request_path(sender, token);
        g_variant_unref(options);
        std::lock_guard lock(mutex_);
        requests_.push_back(Request{sender, path});
        return FakePortal::Answer{g_variant_new("(o)", path.c_str()), {}};
    }

    bool own_paths_;
    std::mutex mutex_;
    std::vector<Request> requests_;
    FakePortal portal_;  // last: it calls back into the members above
};

TEST(PortalColorSamplerTest, HandsOnWhatThePortalAnswers) {
    struct Case {
        const char* name;
        bool own_request_paths;
        guint32 response;
        std::optional<std::array<double, 3>> color;
        std::optional<std::array<double, 3>> expected;
    };
    const std::array<double, 3> colour{0.25, 0.5, 0.75};
    const Case cases[] = {
        {"picked", false, 0, colour, colour},
        {"picked, older portal's request path", true, 0, colour, colour},
        {"cancelled", false, 1, std::nullopt, std::nullopt},
        {"ended", false, 2, colour, std::nullopt},
        {"success without a colour", false, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScreenshotPortal portal(c.own_request_paths);
        ASSERT_TRUE(portal.owns_name());
        auto sampler = make_color_sampler();
        std::vector<std::optional<SampledColor>> results;
        ASSERT_TRUE(sampler->show([&](std::optional<SampledColor> picked) { results.push_back(picked); }).ok());
        EXPECT_EQ(portal.calls(), 1u);
        portal.answer(c.response, c.color);
        ASSERT_TRUE(run_main_loop_until([&] { return !results.empty(); }));
        ASSERT_EQ(results[0].has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(results[0]->red, (*c.expected)[0]);
            EXPECT_EQ(results[0]->green, (*c.expected)[1]);
            EXPECT_EQ(results[0]->blue, (*c.expected)[2]);
        }
        // A second Response on the same path is not a second pick.
        portal.answer(0, colour);
        ASSERT_TRUE(sampler->show([&](std::optional<SampledColor> picked) { results.push_back(picked); }).ok());
        portal.answer(1, std::nullopt);
        ASSERT_TRUE(run_main_loop_until([&] { return results.size() >= 2; }));
        EXPECT_FALSE(results[1].has_value());
        EXPECT_EQ(results.size(), 2u);
    }
}

TEST(PortalColorSamplerTest, WithoutPortalTheLoupeServesAndKeepsServing) {
    FakeInput input;
    ASSERT_NE(input.display(), nullptr);
    auto sampler = make_color_sampler();
    std::vector<std::optional<SampledColor>> results;
    auto record = [&](std::optional<SampledColor> picked) { results.push_back(picked); };
    ASSERT_TRUE(sampler->show(record).ok());
    input.chord({XK_Escape});
    ASSERT_TRUE(run_main_loop_until([&] { return results.size() == 1; }));

    // A portal that turns up later is not asked: this sampler knows it has none.
    FakeScreenshotPortal portal;
    ASSERT_TRUE(portal.owns_name());
    ASSERT_TRUE(sampler->show(record).ok());
    EXPECT_EQ(portal.calls(), 0u);
    input.chord({XK_Escape});
    ASSERT_TRUE(run_main_loop_until([&] { return results.size() == 2; }));
    EXPECT_FALSE(results[1].has_value());
}

}  // namespace
}  // namespace zivq::platform
