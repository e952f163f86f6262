#include "cloud/upload.hpp"

#include <nlohmann/json.hpp>

#include "cloud/http.hpp"

namespace zivq {

std::string upload_body(const std::vector<Entry>& batch) {
    nlohmann::ordered_json colors = nlohmann::ordered_json::array();
    for (const auto& entry : batch) {
        colors.push_back({{"b", entry.color.b},
                          {"g", entry.color.g},
                          {"id", entry.uid},
                          {"pickedAt", entry.picked_at},
                          {"r", entry.color.r}});
    }
    nlohmann::ordered_json body = {{"colors", std::move(colors)}};
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

UploadOutcome upload_colors(const Endpoints& endpoints, const std::vector<Entry>& batch,
                            const std::string& access_token) {
    cloud::HttpRequest request{endpoints.api_base + "/colors",
                               {{"Authorization", "Bearer " + access_token}, {"Content-Type", "application/json"}},
                               upload_body(batch)};
    auto result = cloud::http_post(request);
    auto* error = std::get_if<cloud::HttpError>(&result);
    if (!error) return UploadOutcome::Saved;
    if (error->kind == cloud::HttpFailure::Status && (error->status == 401 || error->status == 403)) {
        return UploadOutcome::SessionEnded;
    }
    return UploadOutcome::Unreachable;
}

}  // namespace zivq
