#pragma once
// JSON texts that take a reader to its limits, for tests and benchmarks.
#include <cstddef>
#include <string>
#include <string_view>

namespace zivq::testing {

// `levels` arrays, each the only element of the one around it: [[[...]]].
inline std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// `pattern` with every "<deep>" in it replaced by nested_arrays(levels).
inline std::string with_nested_arrays(std::string_view pattern, std::size_t levels) {
    constexpr std::string_view marker = "<deep>";
    const std::string deep = nested_arrays(levels);
    std::string text;
    for (auto at = pattern.find(marker); at != std::string_view::npos; at = pattern.find(marker)) {
        text.append(pattern.substr(0, at)).append(deep);
        pattern.remove_prefix(at + marker.size());
    }
    return text.append(pattern);
}

// The members of an object without its braces: `keys` distinct keys, each
// given twice with the value 0, the first givens of all keys before the second.
inline std::string repeated_members(std::size_t keys) {
    std::string members;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t key = 0; key < keys; ++key) {
            members += '"' + std::to_string(key) + "\":0,";
        }
    }
    if (!members.empty()) members.pop_back();
    return members;
}

}  // namespace zivq::testing
