#include "cloud/http.hpp"

#include <strings.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "cloud/network_libraries.hpp"

namespace zivq::cloud {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kMostRedirects = 4;

// Handles that release themselves through the loaded library.
struct EasyDeleter {
    const NetworkLibraries* curl;
    void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct ListDeleter {
    const NetworkLibraries* curl;
    void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
struct MultiDeleter {
    const NetworkLibraries* curl;
    void operator()(CURLM* multi) const { curl->multi_cleanup(multi); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one transfer (one hop of a request).
struct Hop {
    // Set before each transfer.
    SteadyClock::time_point deadline;
    const NetworkLibraries* curl = nullptr;  // for the callbacks
    CURL* handle = nullptr;
    std::string url;
    bool post = true;
    bool redirects_used_up = false;  // an answer in the 300 range now fails the request
    AnswerBody answer_body = AnswerBody::Skip;
    // Filled by the transfer.
    bool connected = false;
    bool deadline_passed = false;
    std::string location;  // of the header block being received
    long status = 0;       // of the final answer, once its header block has arrived
    std::optional<std::string> redirect;  // where that answer sends the request on
    bool reads_body = false;
    std::string body;
};

bool starts_without_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// `reference` resolved against `base`, as a browser follows a Location.
std::optional<std::string> resolved_address(const NetworkLibraries& curl, const std::string& base,
                                            const std::string& reference) {
    std::unique_ptr<CURLU, decltype(curl.url_cleanup)> url(curl.url(), curl.url_cleanup);
    if (!url || curl.url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl.url_set(url.get(), CURLUPART_URL, reference.c_str(),
                     CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    char* text = nullptr;
    if (curl.url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string address = text;
    curl.free(text);
    return address;
}

// Where a final answer sends the request on, if anywhere.
std::optional<std::string> redirect_of(const Hop& hop) {
    if (!is_redirect(hop.status) || hop.location.empty()) return std::nullopt;
    // A 307 or 308 would repeat the POST elsewhere; such an answer is kept as it is.
    if (hop.post && (hop.status == 307 || hop.status == 308)) return std::nullopt;
    return resolved_address(*hop.curl, hop.url, hop.location);
}

// After four followed redirects, any answer in the 300 range fails the request.
bool too_many_redirects(const Hop& hop) { return hop.redirects_used_up && hop.status >= 300 && hop.status < 400; }

// Whether the final answer's body is read: only below 400, for a request
// that reads it, when the answer is the request's own.
bool reads_body(const Hop& hop) {
    return hop.answer_body == AnswerBody::Read && hop.status < 400 && !hop.redirect && !too_many_redirects(hop);
}

// Called with each header line, the empty line that ends a block included.
// Interim (1xx) blocks are passed over; at the end of the final block the
// answer is decided, and the transfer ends there unless its body is read.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line != "\r\n" && line != "\n") {
        if (starts_without_case(line, "location:") && hop.location.empty()) {
            hop.location = trimmed(line.substr(9));
        }
        return length;
    }
    long status = 0;
    hop.curl->easy_getinfo(hop.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {
        hop.location.clear();
        return length;
    }
    hop.status = status;
    hop.redirect = redirect_of(hop);
    hop.reads_body = reads_body(hop);
    return hop.reads_body ? length : 0;  // any other count ends the transfer
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* hop) {
    static_cast<Hop*>(hop)->body.append(data, size * count);
    return size * count;
}

// Called once the connection (with its TLS handshake) is ready, also for a
// reused connection.
int on_connected(void* hop, char*, char*, int, int) {
    static_cast<Hop*>(hop)->connected = true;
    return CURL_PREREQFUNC_OK;
}

// Runs one transfer. The overall deadline applies only once connected: the
// connect phase has its own limit (CURLOPT_CONNECTTIMEOUT), which the
// deadline does not cut short.
CURLcode perform_hop(const NetworkLibraries& curl, CURLM* multi, CURL* handle, Hop& hop) {
    if (curl.multi_add_handle(multi, handle) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    for (int running = 1; running > 0;) {
        if (curl.multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0) break;
        if (!hop.connected) {
            curl_off_t connect_time = 0;
            // TCP is up: the TLS handshake already counts against the deadline.
            if (curl.easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connect_time) == CURLE_OK && connect_time > 0) {
                hop.connected = true;
            }
        }
        auto wait = std::chrono::milliseconds(1000);
        if (hop.connected) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(hop.deadline - SteadyClock::now());
            if (left.count() <= 0) {
                hop.deadline_passed = true;
                break;
            }
            wait = std::min(wait, left);
        }
        curl.multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    int queued = 0;
    while (CURLMsg* message = curl.multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    curl.multi_remove_handle(multi, handle);
    return result;
}

bool dropped_on_redirect(const std::string& name) {
    for (const char* dropped : {"Content-Length", "Cookie", "Authorization"}) {
        if (strcasecmp(name.c_str(), dropped) == 0) return true;
    }
    return false;
}

HeaderList header_list(const NetworkLibraries& curl,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) list = curl.slist_append(list, (name + ": " + value).c_str());
    // No "Expect: 100-continue" round trip for larger bodies.
    list = curl.slist_append(list, "Expect:");
    return HeaderList(list, ListDeleter{&curl});
}

HttpError transport_error(std::string text) { return HttpError{HttpFailure::Transport, 0, std::move(text)}; }

// The settings every request of the program shares.
void apply_client_settings(const NetworkLibraries& curl, CURL* handle, const HttpLimits& limits, Hop& hop,
                           char* error_buffer) {
    static const std::string user_agent = std::string("curl/") + curl.version_info(CURLVERSION_NOW)->version;
    curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed below
    curl.easy_setopt(handle, CURLOPT_PROXY, "");
    curl.easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl.easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl.easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str());
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl.easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
    curl.easy_setopt(handle, CURLOPT_HEADERDATA, &hop);
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
    curl.easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
    curl.easy_setopt(handle, CURLOPT_PREREQFUNCTION, on_connected);
    curl.easy_setopt(handle, CURLOPT_PREREQDATA, &hop);
}

}  // namespace

HttpResult http_post(const HttpRequest& request, const HttpLimits& limits) {
    Hop hop;
    hop.deadline = SteadyClock::now() + limits.overall;
    hop.answer_body = request.answer_body;
    Result<const NetworkLibraries*> libraries = network_libraries();
    if (!libraries) return transport_error(libraries.error());
    const NetworkLibraries& curl = **libraries;
    hop.curl = &curl;
    // One client per request; its connections go when it does.
    EasyHandle handle(curl.easy_init(), EasyDeleter{&curl});
    MultiHandle multi(curl.multi_init(), MultiDeleter{&curl});
    if (!handle || !multi) return transport_error("could not create an HTTP client");
    hop.handle = handle.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    apply_client_settings(curl, handle.get(), limits, hop, error_buffer);

    hop.url = request.url;
    auto headers = request.headers;
    for (int followed = 0;; ++followed) {
        HeaderList list = header_list(curl, headers);
        curl.easy_setopt(handle.get(), CURLOPT_URL, hop.url.c_str());
        curl.easy_setopt(handle.get(), CURLOPT_HTTPHEADER, list.get());
        if (hop.post) {
            curl.easy_setopt(handle.get(), CURLOPT_POST, 1L);
            curl.easy_setopt(handle.get(), CURLOPT_POSTFIELDS, request.body.data());
            curl.easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        } else {
            curl.easy_setopt(handle.get(), CURLOPT_HTTPGET, 1L);
        }
        hop.redirects_used_up = followed == kMostRedirects;
        hop.connected = false;
        hop.location.clear();
        hop.status = 0;
        hop.redirect.reset();
        hop.reads_body = false;
        hop.body.clear();
        error_buffer[0] = '\0';

        const CURLcode code = perform_hop(curl, multi.get(), handle.get(), hop);
        // An answer decided by its status is not spoilt by what came after
        // its header block: that transfer was ended on purpose.
        const bool decided_by_status = hop.status != 0 && !hop.reads_body;
        if (!decided_by_status) {
            if (hop.deadline_passed) {
                return transport_error("no complete answer from " + hop.url + " within the request's time limit");
            }
            if (code == CURLE_OPERATION_TIMEDOUT && !hop.connected) {
                return transport_error("could not connect to " + hop.url + " within the connect time limit");
            }
            if (code != CURLE_OK) {
                std::string detail = error_buffer[0] != '\0' ? error_buffer : curl.easy_strerror(code);
                return transport_error("request to " + hop.url + " failed: " + detail);
            }
        }

        if (too_many_redirects(hop)) {
            return transport_error("too many redirects, the last from " + hop.url);
        }
        if (!hop.redirect) {
            if (hop.status >= 400) {
                return HttpError{HttpFailure::Status, hop.status,
                                 hop.url + " answered with HTTP status " + std::to_string(hop.status)};
            }
            return HttpResponse{hop.status, std::move(hop.body)};
        }
        if (hop.status != 307 && hop.status != 308) hop.post = false;
        hop.url = std::move(*hop.redirect);
        std::erase_if(headers, [](const auto& header) { return dropped_on_redirect(header.first); });
    }
}

}  // namespace zivq::cloud
