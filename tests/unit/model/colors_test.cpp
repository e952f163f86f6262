/*
 * Checks the colour text helpers and the format readers against fixed expectations. One table
 * drives hex_text, rgb_text, hsl_text and code_text for each Format. A sweep over the fully
 * saturated colour wheel checks that the hue never prints as 360 or more. A second table feeds
 * JSON values to read_format and compares either the Format read or the exact error text, and a
 * last test calls format_from_value with a word and an optional value pointer.
 */
#include "model/colors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zivq {
namespace {

using nlohmann::json;

struct CodeCase {
    Rgb color;
    std::string hex;
    std::string rgb;
    std::string hsl;
};

TEST(ColorCodes, WritesAllThreeCodes) {
    // Traced on the first row: lightness (255 + 30)/510 ≈ 55.9% gives 56%, saturation 225/(510 −
    // 285) = 100%, and hue 60 × ((30 − 144)/225 + 4) ≈ 209.6 rounds to 210. Near-white {254, 255,
    // 255} shows lightness 509/510 rounding up to 100% while saturation 1/(510 − 509) stays 100%.
    const CodeCase cases[] = {
        {{30, 144, 255}, "#1E90FF", "rgb(30, 144, 255)", "hsl(210, 100%, 56%)"},  // blue decides, hue rounded up
        {{0, 0, 0}, "#000000", "rgb(0, 0, 0)", "hsl(0, 0%, 0%)"},
        {{255, 255, 255}, "#FFFFFF", "rgb(255, 255, 255)", "hsl(0, 0%, 100%)"},
        {{10, 11, 12}, "#0A0B0C", "rgb(10, 11, 12)", "hsl(210, 9%, 4%)"},
        {{1, 0, 0}, "#010000", "rgb(1, 0, 0)", "hsl(0, 100%, 0%)"},
        {{128, 128, 128}, "#808080", "rgb(128, 128, 128)", "hsl(0, 0%, 50%)"},
        {{127, 127, 127}, "#7F7F7F", "rgb(127, 127, 127)", "hsl(0, 0%, 50%)"},
        // A shared largest channel: red is tested before green, green before blue.
        {{255, 255, 0}, "#FFFF00", "rgb(255, 255, 0)", "hsl(60, 100%, 50%)"},
        {{0, 255, 255}, "#00FFFF", "rgb(0, 255, 255)", "hsl(180, 100%, 50%)"},
        {{255, 0, 255}, "#FF00FF", "rgb(255, 0, 255)", "hsl(300, 100%, 50%)"},
        // Hue just below 360 rounds to 360 and is written as 0.
        {{255, 0, 1}, "#FF0001", "rgb(255, 0, 1)", "hsl(0, 100%, 50%)"},
        // Red decides with blue above green: the negative remainder wraps to 330.
        {{255, 0, 128}, "#FF0080", "rgb(255, 0, 128)", "hsl(330, 100%, 50%)"},
        {{0, 128, 0}, "#008000", "rgb(0, 128, 0)", "hsl(120, 100%, 25%)"},
        {{200, 100, 50}, "#C86432", "rgb(200, 100, 50)", "hsl(20, 60%, 49%)"},
        {{255, 128, 0}, "#FF8000", "rgb(255, 128, 0)", "hsl(30, 100%, 50%)"},
        {{254, 255, 255}, "#FEFFFF", "rgb(254, 255, 255)", "hsl(180, 100%, 100%)"},
    };
    for (const auto& [color, hex, rgb, hsl] : cases) {
        EXPECT_EQ(hex_text(color), hex) << hex;
        EXPECT_EQ(rgb_text(color), rgb) << hex;
        EXPECT_EQ(hsl_text(color), hsl) << hex;
        EXPECT_EQ(code_text(color, Format::Hex), hex);
        EXPECT_EQ(code_text(color, Format::Rgb), rgb);
        EXPECT_EQ(code_text(color, Format::Hsl), hsl);
    }
}

TEST(ColorCodes, HueStaysBelow360ForEveryColourOnTheWheel) {
    // Every fully saturated colour of the wheel: hue 0..359, saturation 100, lightness 50.
    for (int step = 0; step < 6 * 255; ++step) {
        // The 1530 steps split into six phases of 255. Within a phase step % 255 runs 0..254, so
        // rising goes 0→254 and falling goes 255→1.
        const int phase = step / 255;
        const auto rising = static_cast<std::uint8_t>(step % 255);
        const auto falling = static_cast<std::uint8_t>(255 - step % 255);
        // Each row ramps one channel while the other two sit at 255 and 0, which keeps saturation
        // at 100% and lightness at 50%. The last row, {255, 0, falling}, drives the hue towards
        // 360: falling = 1 gives 60 × (−1/255) + 360 ≈ 359.76.
        const Rgb wheel[] = {{255, rising, 0}, {falling, 255, 0}, {0, 255, rising},
                             {0, falling, 255}, {rising, 0, 255}, {255, 0, falling}};
        const Rgb color = wheel[phase];
        const std::string hsl = hsl_text(color);
        // hue starts at 999, so a field that sscanf left unwritten could not pass the below-360
        // check.
        unsigned hue = 999, saturation = 0, lightness = 0;
        ASSERT_EQ(std::sscanf(hsl.c_str(), "hsl(%u, %u%%, %u%%)", &hue, &saturation, &lightness), 3) << hsl;
        EXPECT_LT(hue, 360u) << hsl;
        EXPECT_EQ(saturation, 100u) << hsl;
        EXPECT_EQ(lightness, 50u) << hsl;
    }
}

struct ArgumentCase {
    json argument;
    std::optional<Format> format;  // nullopt: rejected
    std::string error;             // checked when not empty
};

// Accepted forms are a lower-case word or a one-key object whose value is null. Other case, a
// trailing space, a non-null value, an empty or two-key object and every other JSON type are
// refused.
TEST(FormatFromValue, ReadsTheEnumerationRule) {
    const ArgumentCase cases[] = {
        {"hex", Format::Hex, ""},
        {"rgb", Format::Rgb, ""},
        {"hsl", Format::Hsl, ""},
        {{{"rgb", nullptr}}, Format::Rgb, ""},
        {{{"hsl", nullptr}}, Format::Hsl, ""},
        {"HEX", std::nullopt, "unknown variant `HEX`, expected one of `hex`, `rgb`, `hsl`"},
        {"Hex", std::nullopt, "unknown variant `Hex`, expected one of `hex`, `rgb`, `hsl`"},
        {"", std::nullopt, "unknown variant ``, expected one of `hex`, `rgb`, `hsl`"},
        {"hex ", std::nullopt, ""},
        {{{"HSL", nullptr}}, std::nullopt, "unknown variant `HSL`, expected one of `hex`, `rgb`, `hsl`"},
        {{{"rgb", 1}}, std::nullopt, "invalid type: integer `1`, expected unit"},
        {{{"rgb", "x"}}, std::nullopt, "invalid type: string \"x\", expected unit"},
        {{{"rgb", json::object()}}, std::nullopt, ""},
        {json::object(), std::nullopt, "invalid value: map, expected map with a single key"},
        {{{"hex", nullptr}, {"rgb", nullptr}}, std::nullopt, "invalid value: map, expected map with a single key"},
        {1, std::nullopt, "invalid type: integer `1`, expected string or map"},
        {nullptr, std::nullopt, "invalid type: null, expected string or map"},
        {json::array({"hex"}), std::nullopt, "invalid type: sequence, expected string or map"},
        {true, std::nullopt, ""},
    };
    for (const auto& [argument, format, error] : cases) {
        auto read = read_format(argument);
        if (format) {
            ASSERT_TRUE(read.ok()) << argument.dump() << ": " << read.error();
            EXPECT_EQ(*read, *format) << argument.dump();
        } else {
            ASSERT_FALSE(read.ok()) << argument.dump();
            if (!error.empty()) {
                EXPECT_EQ(read.error(), error) << argument.dump();
            }
        }
    }
}

// A nullptr value pointer stands for a word given with no value, and a pointer to JSON null is
// accepted the same way. false is refused, and the four-byte view ending in a NUL does not match
// rgb.
TEST(FormatFromValue, AcceptsAKnownWordWithoutValueOrWithNull) {
    const json null_value(nullptr);
    const json false_value(false);
    EXPECT_EQ(*format_from_value("hsl", nullptr), Format::Hsl);
    EXPECT_EQ(*format_from_value("hex", &null_value), Format::Hex);
    EXPECT_FALSE(format_from_value("hex", &false_value).ok());
    EXPECT_FALSE(format_from_value(std::string_view("rgb\0", 4), nullptr).ok());
}

}  // namespace
}  // namespace zivq
