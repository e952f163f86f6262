#pragma once
// The upload request of waiting picks to the cloud API.
#include <string>
#include <vector>

#include "base/endpoints.hpp"
#include "lib/store.hpp"

namespace zivq {

enum class UploadOutcome { Saved, SessionEnded, Unreachable };

// {"colors":[{"b":..,"g":..,"id":"<uid>","pickedAt":..,"r":..},...]}
std::string upload_body(const std::vector<Entry>& batch);
// POST api_base + "/colors" with the bearer token.
UploadOutcome upload_colors(const Endpoints& endpoints, const std::vector<Entry>& batch,
                            const std::string& access_token);

}  // namespace zivq
