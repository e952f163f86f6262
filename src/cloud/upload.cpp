/*
 * Sends a batch of picks to the cloud API as JSON and turns the HTTP result into one of three
 * outcomes. upload_body writes each pick's keys in a fixed alphabetical order. upload_colors posts
 * that body with the bearer token and judges the answer by its status alone.
 */
#include "cloud/upload.hpp"

#include <nlohmann/json.hpp>

#include "cloud/http.hpp"

namespace zivq {

std::string upload_body(const std::vector<ColorUpload>& batch) {
    nlohmann::ordered_json colors = nlohmann::ordered_json::array();
    for (const auto& color : batch) {
        colors.push_back({{"b", color.b},
                          {"g", color.g},
                          {"id", color.id},
                          {"pickedAt", color.picked_at},
                          {"r", color.r}});
    }
    nlohmann::ordered_json body = {{"colors", std::move(colors)}};
    // The text is compact and keeps non-ASCII as UTF-8. Invalid UTF-8 in an id is replaced rather
    // than thrown, so building the body cannot fail.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

UploadOutcome upload_colors(const Endpoints& endpoints, const std::vector<ColorUpload>& batch,
                            const std::string& access_token) {
    cloud::HttpRequest request{endpoints.api_base + "/colors",
                               {{"Authorization", "Bearer " + access_token}, {"Content-Type", "application/json"}},
                               upload_body(batch), cloud::AnswerBody::Skip};
    // The status alone decides: the answer's body is never read.
    auto result = cloud::http_post(request);
    auto* error = std::get_if<cloud::HttpError>(&result);
    if (!error) return UploadOutcome::Saved;
    // Only 401 or 403 ends the session. Every other status and any transport failure is
    // Unreachable, so the batch can be tried again.
    if (error->kind == cloud::HttpFailure::Status && (error->status == 401 || error->status == 403)) {
        return UploadOutcome::SessionEnded;
    }
    return UploadOutcome::Unreachable;
}

}  // namespace zivq
