#include "cloud/http.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <memory>

namespace zivq::cloud {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kMostRedirects = 4;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// The state of one transfer (one hop of a request).
struct Hop {
    SteadyClock::time_point deadline;
    bool connected = false;
    bool deadline_passed = false;
    std::string body;
};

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
CURLcode perform_hop(CURLM* multi, CURL* handle, Hop& hop) {
    if (curl_multi_add_handle(multi, handle) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    for (int running = 1; running > 0;) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0) break;
        if (!hop.connected) {
            curl_off_t connect_time = 0;
            // TCP is up: the TLS handshake already counts against the deadline.
            if (curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connect_time) == CURLE_OK && connect_time > 0) {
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
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    curl_multi_remove_handle(multi, handle);
    return result;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool dropped_on_redirect(const std::string& name) {
    for (const char* dropped : {"Content-Length", "Cookie", "Authorization"}) {
        if (strcasecmp(name.c_str(), dropped) == 0) return true;
    }
    return false;
}

HeaderList header_list(const std::vector<std::pair<std::string, std::string>>& headers) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    // No "Expect: 100-continue" round trip for larger bodies.
    list = curl_slist_append(list, "Expect:");
    return HeaderList(list);
}

HttpError transport_error(std::string text) { return HttpError{HttpFailure::Transport, 0, std::move(text)}; }

// The settings every request of the program shares.
void apply_client_settings(CURL* handle, const HttpLimits& limits, Hop& hop, char* error_buffer) {
    static const std::string user_agent = std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed below
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &hop);
}

}  // namespace

void http_global_init() { curl_global_init(CURL_GLOBAL_DEFAULT); }

HttpResult http_post(const HttpRequest& request, const HttpLimits& limits) {
    Hop hop;
    hop.deadline = SteadyClock::now() + limits.overall;
    // One client per request; its connections go when it does.
    EasyHandle handle(curl_easy_init());
    MultiHandle multi(curl_multi_init());
    if (!handle || !multi) return transport_error("could not create an HTTP client");
    char error_buffer[CURL_ERROR_SIZE] = {};
    apply_client_settings(handle.get(), limits, hop, error_buffer);

    std::string url = request.url;
    auto headers = request.headers;
    bool post = true;
    for (int followed = 0;; ++followed) {
        HeaderList list = header_list(headers);
        curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, list.get());
        if (post) {
            curl_easy_setopt(handle.get(), CURLOPT_POST, 1L);
            curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        } else {
            curl_easy_setopt(handle.get(), CURLOPT_HTTPGET, 1L);
        }
        hop.connected = false;
        hop.body.clear();
        error_buffer[0] = '\0';

        CURLcode code = perform_hop(multi.get(), handle.get(), hop);
        if (hop.deadline_passed) {
            return transport_error("no complete answer from " + url + " within the request's time limit");
        }
        if (code == CURLE_OPERATION_TIMEDOUT && !hop.connected) {
            return transport_error("could not connect to " + url + " within the connect time limit");
        }
        if (code != CURLE_OK) {
            std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
            return transport_error("request to " + url + " failed: " + detail);
        }

        long status = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &location);
        // A 307 or 308 would repeat the POST elsewhere; such an answer is kept as it is.
        bool follow = is_redirect(status) && location != nullptr && !(post && (status == 307 || status == 308));
        if (!follow) {
            if (status >= 400) {
                return HttpError{HttpFailure::Status, status,
                                 url + " answered with HTTP status " + std::to_string(status)};
            }
            return HttpResponse{status, std::move(hop.body)};
        }
        if (followed == kMostRedirects) return transport_error("too many redirects, the last from " + url);
        url = location;
        if (status != 307 && status != 308) post = false;
        std::erase_if(headers, [](const auto& header) { return dropped_on_redirect(header.first); });
    }
}

}  // namespace zivq::cloud
