#pragma once
// Colour records and the three colour codes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace zivq {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

enum class Format { Hex, Rgb, Hsl };

// "hex", "rgb" or "hsl".
std::string_view format_word(Format format);

std::string hex_text(Rgb color);  // #1E90FF
std::string rgb_text(Rgb color);  // rgb(30, 144, 255)
std::string hsl_text(Rgb color);  // hsl(210, 100%, 56%)
std::string code_text(Rgb color, Format format);

// A word that names a format and the value that came with it (none for a
// plain string, the member's value for a one-member object; not copied).
Result<Format> format_from_value(std::string_view word, const nlohmann::json* value);
// The JSON reader's rule for a closed enumeration: a string, or an object
// with exactly one member whose key is the word.
Result<Format> read_format(const nlohmann::json& argument);

}  // namespace zivq
