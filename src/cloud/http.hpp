#pragma once
// One HTTPS request with the program's client settings (libcurl).
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace zivq::cloud {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // name, value
    std::string body;                                          // sent with POST
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

enum class HttpFailure { Status, Transport };

struct HttpError {
    HttpFailure kind = HttpFailure::Transport;
    long status = 0;  // for HttpFailure::Status
    std::string text;
};

// POST with a fresh client: 20 s for the whole request, 30 s to connect, at
// most four redirects, no proxy, gzip accepted. A status of 400 or more is
// an HttpError of kind Status.
using HttpResult = std::variant<HttpResponse, HttpError>;
HttpResult http_post(const HttpRequest& request);

// Must run once in main before any thread starts.
void http_global_init();

}  // namespace zivq::cloud
