/*
 * Turns an Rgb into hex, rgb() or hsl() text, and reads a Format from JSON the way a closed
 * enumeration is read. Hex text is upper case. HSL works on channels scaled to 0 to 1 and rounds
 * each figure half away from zero through rounded_u32. read_format accepts a bare word, or an
 * object with one key whose value is null.
 */
#include "model/colors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/strict_json.hpp"

namespace zivq {
namespace {

// Rounds half away from zero and saturates into an unsigned 32-bit number
// (NaN gives 0).
std::uint32_t rounded_u32(double value) {
    double rounded = std::round(value);
    // Written as !(x > 0) so NaN also gives 0; negative inputs, including -0.4 rounding to -0.0,
    // give 0 too.
    if (!(rounded > 0)) return 0;
    if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(rounded);
}

}  // namespace

std::string_view format_word(Format format) {
    switch (format) {
        case Format::Hex:
            return "hex";
        case Format::Rgb:
            return "rgb";
        case Format::Hsl:
            return "hsl";
    }
    // Reached only by a value outside the three enumerators.
    return "hex";
}

std::string hex_text(Rgb color) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(7, '#');
    const std::uint8_t channels[] = {color.r, color.g, color.b};
    for (int i = 0; i < 3; ++i) {
        // High nibble then low: 30 (0x1E) gives "1" then "E".
        text[1 + 2 * i] = kDigits[channels[i] >> 4];
        text[2 + 2 * i] = kDigits[channels[i] & 0x0F];
    }
    return text;
}

std::string rgb_text(Rgb color) {
    std::string text = "rgb(";
    text += std::to_string(color.r);
    text += ", ";
    text += std::to_string(color.g);
    text += ", ";
    text += std::to_string(color.b);
    text += ')';
    return text;
}

std::string hsl_text(Rgb color) {
    const double red = color.r / 255.0;
    const double green = color.g / 255.0;
    const double blue = color.b / 255.0;
    const double max = std::max(std::max(red, green), blue);
    const double min = std::min(std::min(red, green), blue);
    const double lightness = (max + min) * 0.5;
    const double delta = max - min;
    double hue = 0;
    double saturation = 0;
    if (delta != 0) {
        // When delta is nonzero, max > 0 and min < 1, so the denominator lies in (0, 1]. For
        // 1E90FF: delta 0.8824, lightness 0.5588, saturation 1.0, which gives 100%.
        saturation = delta / (1 - std::fabs(2 * lightness - 1));
        if (max == red) {
            // fmod keeps the sign of the dividend, as truncating division does.
            double sector = std::fmod((green - blue) / delta, 6.0);
            // Magenta (255, 0, 255) gives (0 - 1) / 1 = -1, which becomes 5 and so a hue of 300.
            if (sector < 0) sector += 6;
            hue = sector * 60;
        } else if (max == green) {
            hue = ((blue - red) / delta + 2) * 60;
        } else {
            hue = ((red - green) / delta + 4) * 60;
        }
    }
    std::string text = "hsl(";
    // A hue just under 360, such as 359.6, rounds to 360, and the modulo turns that into 0.
    text += std::to_string(rounded_u32(hue) % 360);
    text += ", ";
    text += std::to_string(rounded_u32(saturation * 100));
    text += "%, ";
    text += std::to_string(rounded_u32(lightness * 100));
    text += "%)";
    return text;
}

std::string code_text(Rgb color, Format format) {
    switch (format) {
        case Format::Hex:
            return hex_text(color);
        case Format::Rgb:
            return rgb_text(color);
        case Format::Hsl:
            return hsl_text(color);
    }
    return hex_text(color);
}

Result<Format> format_from_value(std::string_view word, const nlohmann::json* value) {
    Format format;
    if (word == "hex") {
        format = Format::Hex;
    } else if (word == "rgb") {
        format = Format::Rgb;
    } else if (word == "hsl") {
        format = Format::Hsl;
    } else {
        return fail("unknown variant `" + std::string(word) + "`, expected one of `hex`, `rgb`, `hsl`");
    }
    // A missing or null value is the unit form, so {"hex": null} is accepted but {"hex": 1} fails.
    if (value && !value->is_null()) return fail("invalid type: " + strict_json::describe(*value) + ", expected unit");
    return format;
}

Result<Format> read_format(const nlohmann::json& argument) {
    if (argument.is_string()) return format_from_value(argument.get_ref<const std::string&>(), nullptr);
    if (argument.is_object()) {
        // An empty object fails here too, not just one with several keys.
        if (argument.size() != 1) return fail("invalid value: map, expected map with a single key");
        auto member = argument.begin();
        return format_from_value(member.key(), &member.value());
    }
    return fail("invalid type: " + strict_json::describe(argument) + ", expected string or map");
}

}  // namespace zivq
