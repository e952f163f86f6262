#pragma once
// Random UUIDs version 4 (RFC 4122) from a random source.
#include <array>
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "platform/random_source.hpp"

namespace zivq {

using UuidBytes = std::array<std::uint8_t, 16>;

// 16 random bytes with the version nibble set to 4 and the variant bits to 10.
Result<UuidBytes> random_uuid(platform::RandomSource& random);
// 8-4-4-4-12 lower-case hexadecimal digits joined by "-" (36 characters).
std::string uuid_hyphenated(const UuidBytes& uuid);
// 32 lower-case hexadecimal digits without hyphens.
std::string uuid_simple(const UuidBytes& uuid);
// A new random UUID in its hyphenated form; ends the program when the system
// has no random bytes to give (no entry can be made without an identity).
std::string new_uuid_text(platform::RandomSource& random);

}  // namespace zivq
