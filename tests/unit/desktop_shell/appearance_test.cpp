// The colour scheme read from the Settings portal's values, as they come
// over the bus: Read answers with the value wrapped twice, ReadOne and
// SettingChanged once.
#include <gtest/gtest.h>

#include "shell/gtk/appearance.hpp"

namespace zivq::shell::gtk {
namespace {

struct Case {
    const char* text;  // GVariant text format
    ColorScheme expected;
};

TEST(Appearance, ColorSchemeFromThePortalsValues) {
    const Case cases[] = {
        {"<<uint32 1>>", ColorScheme::Dark},         {"<<uint32 2>>", ColorScheme::Light},
        {"<<uint32 0>>", ColorScheme::NoPreference}, {"<uint32 1>", ColorScheme::Dark},
        {"<uint32 2>", ColorScheme::Light},          {"uint32 1", ColorScheme::Dark},
        {"<uint32 3>", ColorScheme::NoPreference},   {"<'prefer-dark'>", ColorScheme::NoPreference},
        {"<int32 1>", ColorScheme::NoPreference},
    };
    for (const Case& c : cases) {
        GVariant* value = g_variant_ref_sink(g_variant_parse(nullptr, c.text, nullptr, nullptr, nullptr));
        ASSERT_NE(value, nullptr) << c.text;
        EXPECT_EQ(color_scheme_from(value), c.expected) << c.text;
        g_variant_unref(value);
    }
}

}  // namespace
}  // namespace zivq::shell::gtk
