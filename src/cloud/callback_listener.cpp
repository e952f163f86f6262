#include "cloud/callback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/system_error.hpp"
#include "cloud/authorization.hpp"
#include "cloud/form.hpp"
#include "cloud/network_libraries.hpp"

namespace zivq {
namespace {

constexpr int kListenBacklog = 128;
constexpr auto kIdlePause = std::chrono::milliseconds(100);
constexpr time_t kReceiveTimeoutSeconds = 5;
constexpr std::size_t kMostRequestBytes = 8192;

constexpr std::string_view kNotFoundReply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Closes its descriptor when it goes out of scope.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Sends every byte; a failure ends the sending without a trace.
void send_all(const Connection& connection, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(connection.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string page_reply(std::string_view heading, std::string_view paragraph) {
    std::string body =
        "<!doctype html><meta charset=utf-8><title>Color ZIVQ</title><body style=\""
        "font-family:system-ui;text-align:center;padding:4rem 1rem\"><h1>";
    body.append(heading).append("</h1><p>").append(paragraph).append("</p>");
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

// The code point starting at `text[at]` of valid UTF-8, and its length.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
    auto lead = static_cast<unsigned char>(text[at]);
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return value;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::vector<std::string_view> split_at_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        if (is_white_space(code_point_at(text, at, length))) {
            if (at > start) pieces.push_back(text.substr(start, at - start));
            start = at + length;
        }
        at += length;
    }
    if (at > start) pieces.push_back(text.substr(start, at - start));
    return pieces;
}

// WHATWG URL parsing of http URLs reads "\" as "/" and "%2e" (any case) as
// "." in dot segments; libcurl's parser does neither, so the target's part
// before any query or fragment is rewritten into the forms libcurl knows.
std::string with_plain_path_forms(std::string_view target) {
    auto end = target.find_first_of("?#");
    std::string path(target.substr(0, end));
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    auto as_dots = [](std::string_view segment) -> std::optional<std::string_view> {
        std::string lower;
        for (char c : segment) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        if (lower == "%2e") return ".";
        if (lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") return "..";
        return std::nullopt;
    };
    // Segments follow the first "/"; what comes before it belongs to the host part.
    std::string rewritten;
    std::size_t segment_start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string_view segment = std::string_view(path).substr(segment_start, i - segment_start);
        auto dots = segment_start > 0 ? as_dots(segment) : std::nullopt;
        rewritten.append(dots ? *dots : segment);
        if (i < path.size()) rewritten.push_back('/');
        segment_start = i + 1;
    }
    if (end != std::string_view::npos) rewritten.append(target.substr(end));
    return rewritten;
}

// The WHATWG URL parser strips C0 controls and spaces from the end of its
// input, drops tabs and line breaks, percent-encodes the other C0 controls
// and DEL in a path, query or fragment, and fails on them in the host.
// libcurl's parser does none of this and takes a C string, which a NUL would
// end early; so the target is brought into that form first. Nothing when a
// control byte stands in the host part.
std::optional<std::string> with_controls_encoded(std::string_view target) {
    while (!target.empty() && static_cast<unsigned char>(target.back()) <= 0x20) target.remove_suffix(1);
    const auto host_end = target.find_first_of("/\\?#");
    std::string encoded;
    encoded.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        const auto c = static_cast<unsigned char>(target[i]);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c >= 0x20 && c != 0x7F) {
            encoded.push_back(static_cast<char>(c));
            continue;
        }
        if (i < host_end) return std::nullopt;
        cloud::append_percent_encoded(encoded, c);
    }
    return encoded;
}

struct CallbackUrl {
    std::string path;
    std::string query;  // empty when the URL has none
};

std::optional<CallbackUrl> parse_target(std::string_view target) {
    const auto encoded = with_controls_encoded(target);
    if (!encoded) return std::nullopt;
    // In a sign-in the authorization address has loaded the library already.
    Result<const cloud::NetworkLibraries*> libraries = cloud::network_libraries();
    if (!libraries) return std::nullopt;
    const cloud::NetworkLibraries& curl = **libraries;
    std::unique_ptr<CURLU, decltype(curl.url_cleanup)> url(curl.url(), curl.url_cleanup);
    if (!url) return std::nullopt;
    std::string text = "http://localhost" + with_plain_path_forms(*encoded);
    if (curl.url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    CallbackUrl parsed;
    // Neither part is percent-decoded; a URL without a query keeps it empty.
    for (auto [part, into] : {std::pair{CURLUPART_PATH, &parsed.path}, std::pair{CURLUPART_QUERY, &parsed.query}}) {
        char* value = nullptr;
        if (curl.url_get(url.get(), part, &value, 0) == CURLUE_OK) *into = value;
        curl.free(value);
    }
    return parsed;
}

// Reads one request. Nothing when it is not the callback with our state.
std::optional<CallbackAnswer> read_callback(const Connection& connection, const std::string& expected_state) {
    timeval timeout{kReceiveTimeoutSeconds, 0};
    (void)::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    std::string bytes(kMostRequestBytes, '\0');
    ssize_t received = ::recv(connection.fd(), bytes.data(), bytes.size(), 0);
    bytes.resize(received > 0 ? static_cast<std::size_t>(received) : 0);
    return parse_callback_request(bytes, expected_state);
}

}  // namespace

std::optional<CallbackAnswer> parse_callback_request(std::string_view received, std::string_view expected_state) {
    const std::string text = cloud::decode_utf8_lossy(received);
    std::string_view request_line = text;
    if (auto newline = request_line.find('\n'); newline != std::string_view::npos) {
        request_line = request_line.substr(0, newline);
        if (!request_line.empty() && request_line.back() == '\r') request_line.remove_suffix(1);
    }
    auto pieces = split_at_white_space(request_line);
    if (pieces.size() < 2 || pieces[0] != "GET") return std::nullopt;
    auto url = parse_target(pieces[1]);
    if (!url || url->path != "/callback") return std::nullopt;
    if (cloud::query_value(url->query, "state") != expected_state) return std::nullopt;

    using Kind = CallbackAnswer::Kind;
    if (auto description = cloud::query_value(url->query, "error_description")) return CallbackAnswer{Kind::Error, *description};
    if (auto error = cloud::query_value(url->query, "error")) return CallbackAnswer{Kind::Error, *error};
    auto code = cloud::query_value(url->query, "code");
    if (!code || code->empty()) return CallbackAnswer{Kind::NoCode, {}};
    return CallbackAnswer{Kind::Code, *code};
}

Result<CallbackListener> CallbackListener::open() {
    // Non-blocking, so that the wait can look at its stop conditions; the
    // connections it accepts block (Linux does not pass the flag on).
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(system_error_text(errno));
    CallbackListener listener(fd);
    int reuse = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kCallbackPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
        return fail(system_error_text(errno));
    }
    return listener;
}

CallbackListener::CallbackListener(CallbackListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

CallbackListener::~CallbackListener() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<CallbackAnswer> CallbackListener::wait(const std::string& expected_state,
                                                     const std::function<bool()>& keep_waiting) const {
    static const std::string success_page =
        page_reply("You're signed in", "You can close this tab and go back to Color ZIVQ.");
    static const std::string failure_page = page_reply("Sign-in did not finish", "Go back to Color ZIVQ and try again.");
    while (keep_waiting()) {
        int fd = -1;
        do {
            fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            std::this_thread::sleep_for(kIdlePause);  // resumes after signals until told to stop
            continue;
        }
        Connection connection(fd);
        auto answer = read_callback(connection, expected_state);
        if (!answer) {
            send_all(connection, kNotFoundReply);
            continue;
        }
        send_all(connection, answer->kind == CallbackAnswer::Kind::Code ? success_page : failure_page);
        return answer;
    }
    return std::nullopt;
}

}  // namespace zivq
