/*
 * Makes version 4 UUIDs: random_uuid stamps the version and variant bits onto 16 random bytes, and
 * both text forms come from one hex writer that optionally inserts hyphens.
 */
#include "model/uuid.hpp"

#include <cstdio>
#include <cstdlib>

namespace zivq {
namespace {

std::string hex_digits(const UuidBytes& uuid, bool hyphens) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups; each byte becomes two
        // digits, high nibble first, so 0xA5 gives "a5".
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) text.push_back('-');
        text.push_back(digits[uuid[i] >> 4]);
        text.push_back(digits[uuid[i] & 0x0F]);
    }
    return text;
}

}  // namespace

Result<UuidBytes> random_uuid(platform::RandomSource& random) {
    UuidBytes bytes{};
    if (auto filled = random.fill(bytes); !filled) return fail(filled.error());
    // Keeps the low nibble and sets the high one to 4, so 0xD3 becomes 0x43.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

std::string uuid_hyphenated(const UuidBytes& uuid) { return hex_digits(uuid, true); }

std::string uuid_simple(const UuidBytes& uuid) { return hex_digits(uuid, false); }

std::string new_uuid_text(platform::RandomSource& random) {
    auto uuid = random_uuid(random);
    if (!uuid) {
        std::fprintf(stderr, "no random bytes for a new identity: %s\n", uuid.error().c_str());
        // The result is a plain string with no error path, so a failed fill ends the process here.
        std::abort();
    }
    return uuid_hyphenated(*uuid);
}

}  // namespace zivq
