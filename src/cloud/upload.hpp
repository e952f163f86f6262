#pragma once
// The upload request of waiting picks to the cloud API.
#include <cstdint>
#include <string>
#include <vector>

#include "base/endpoints.hpp"

namespace zivq {

// One pick as the cloud API takes it.
struct ColorUpload {
    std::string id;  // the pick's UUID
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint64_t picked_at = 0;  // milliseconds since the Unix epoch
};

enum class UploadOutcome { Saved, SessionEnded, Unreachable };

// {"colors":[{"b":..,"g":..,"id":"<uid>","pickedAt":..,"r":..},...]}
std::string upload_body(const std::vector<ColorUpload>& batch);
// POST api_base + "/colors" with the bearer token.
UploadOutcome upload_colors(const Endpoints& endpoints, const std::vector<ColorUpload>& batch,
                            const std::string& access_token);

}  // namespace zivq
