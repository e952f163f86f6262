#pragma once
// Platform interface: the system's random source.
#include <cstdint>
#include <span>

#include "base/result.hpp"

namespace zivq::platform {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Fills `bytes` from the system's random source.
    virtual Status fill(std::span<std::uint8_t> bytes) = 0;
};

}  // namespace zivq::platform
