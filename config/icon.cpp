#include <array>
#include <cstdint>

#include "config/app_config.hpp"

namespace zivq::config {
namespace {

constexpr int kSize = 32;

// Four rounded colour tiles, like a swatch card, drawn at compile time so the
// pixels sit in the executable as constant data.
struct Tile {
    double left, top;
    std::uint8_t r, g, b;
};
constexpr Tile kTiles[] = {
    {2, 2, 0xF2, 0x5C, 0x4B},    // red
    {17, 2, 0xF7, 0xB5, 0x2C},   // amber
    {2, 17, 0x2B, 0xA8, 0x9A},   // teal
    {17, 17, 0x4F, 0x5B, 0xD5},  // indigo
};
constexpr double kTileSize = 13;
constexpr double kRadius = 3.5;

constexpr bool inside_tile(const Tile& tile, double x, double y) {
    if (x < tile.left || y < tile.top || x > tile.left + kTileSize || y > tile.top + kTileSize)
        return false;
    // Distance into the nearest rounded corner, if the point is in a corner box.
    double cx = x < tile.left + kRadius                ? tile.left + kRadius
                : x > tile.left + kTileSize - kRadius ? tile.left + kTileSize - kRadius
                                                       : x;
    double cy = y < tile.top + kRadius                ? tile.top + kRadius
                : y > tile.top + kTileSize - kRadius ? tile.top + kTileSize - kRadius
                                                      : y;
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= kRadius * kRadius;
}

constexpr std::array<std::uint8_t, kSize * kSize * 4> draw_icon() {
    std::array<std::uint8_t, kSize * kSize * 4> pixels{};
    constexpr int kSamples = 4;  // 4 x 4 samples per pixel smooth the corners
    for (int py = 0; py < kSize; ++py) {
        for (int px = 0; px < kSize; ++px) {
            for (const Tile& tile : kTiles) {
                int covered = 0;
                for (int sy = 0; sy < kSamples; ++sy)
                    for (int sx = 0; sx < kSamples; ++sx)
                        if (inside_tile(tile, px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples))
                            ++covered;
                if (covered == 0) continue;
                std::uint8_t* pixel = &pixels[(py * kSize + px) * 4];
                pixel[0] = tile.r;
                pixel[1] = tile.g;
                pixel[2] = tile.b;
                pixel[3] = static_cast<std::uint8_t>(covered * 255 / (kSamples * kSamples));
            }
        }
    }
    return pixels;
}

constexpr std::array<std::uint8_t, kSize * kSize * 4> kIconPixels = draw_icon();

}  // namespace

shell::Icon default_icon() { return {kIconPixels.data(), kSize, kSize}; }

}  // namespace zivq::config
