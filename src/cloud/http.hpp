#pragma once
// One HTTPS request with the program's client settings (libcurl).
#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace zivq::cloud {

// Whether the body of the final answer is read. Every other answer is
// decided by its status alone: the transfer ends as soon as its header block
// has arrived, and no body of it is kept.
enum class AnswerBody {
    Skip,  // never read
    Read,  // read when the final status is below 400
};

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // name, value
    std::string body;                                          // sent with POST
    AnswerBody answer_body = AnswerBody::Skip;
};

struct HttpResponse {
    long status = 0;
    std::string body;  // empty unless the request reads the answer's body
};

enum class HttpFailure { Status, Transport };

struct HttpError {
    HttpFailure kind = HttpFailure::Transport;
    long status = 0;  // for HttpFailure::Status
    std::string text;
};

// Time limits of one request. `overall` is one deadline counted from the
// start of the request; it applies whenever a connection is established.
// Each connection attempt (name resolution included) has `connect`, which
// the overall deadline does not cut short.
struct HttpLimits {
    std::chrono::milliseconds overall{20'000};
    std::chrono::milliseconds connect{30'000};
};

// POST with a fresh client: at most four redirects, no proxy, gzip accepted.
// A final status of 400 or more is an HttpError of kind Status, whatever
// follows its header block (a body cut short, broken or endless included).
using HttpResult = std::variant<HttpResponse, HttpError>;
HttpResult http_post(const HttpRequest& request, const HttpLimits& limits = {});

}  // namespace zivq::cloud
