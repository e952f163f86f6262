/*
 * Runs a scripted HTTP server on its own thread. The constructor binds a loopback socket to a port
 * the kernel picks, reads that port back and starts serve. serve accepts one connection at a time,
 * reads the whole request, records it under mutex_, sends the fixed reply, and then closes the
 * connection or keeps it open. Both serve and read_request wait through readable, so a single byte
 * written to the stop pipe by the destructor ends every wait and lets the thread be joined.
 */
#include "support/raw_stand_in.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zivq::testing {
namespace {

constexpr int kReadTimeoutMs = 10'000;

// Waits until `fd` can be read or the stop pipe is written; false on stop,
// time-out or error.
bool readable(int fd, int stop) {
    pollfd fds[] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, kReadTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        // The stop pipe wins even when the socket is ready. A hang-up or error on the socket also
        // counts as readable, and the recv that follows then ends the read.
        return ready > 0 && fds[1].revents == 0 && fds[0].revents != 0;
    }
}

// The value of the Content-Length header of a request head, 0 without one.
std::size_t content_length(std::string_view head) {
    constexpr std::string_view name = "\r\ncontent-length:";
    // The name starts with CRLF, so it only matches at the start of a header line. The request
    // line's own CRLF comes before the first header.
    for (std::size_t at = 0; at + name.size() <= head.size(); ++at) {
        if (strncasecmp(head.data() + at, name.data(), name.size()) == 0) {
            // strtoull skips the space after the colon and stops at the CR, so "Content-Length:
            // 12\r\n" gives 12. A value with no digits gives 0.
            return std::strtoull(std::string(head.substr(at + name.size(), 20)).c_str(), nullptr, 10);
        }
    }
    return 0;
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a client that has already closed produce EPIPE instead of a SIGPIPE
        // that would end the test process.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

}  // namespace

RawStandIn::RawStandIn(std::string reply, AfterReply after) : reply_(std::move(reply)), after_(after) {
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) std::abort();
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::abort();  // a test cannot go on without its server
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

RawStandIn::~RawStandIn() {
    (void)!::write(stop_pipe_[1], "x", 1);
    thread_.join();
    // kept_open_ is only read once the thread has been joined, so it needs no lock.
    for (int fd : kept_open_) ::close(fd);
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

std::string RawStandIn::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RawStandIn::requests() const {
    // The serving thread appends to requests_ at the same time, so the copy is taken under the
    // lock.
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string RawStandIn::reply(int status, std::string_view extra_headers, std::size_t content_length,
                              std::string_view body) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " Stand-in\r\n";
    text.append(extra_headers);
    // The declared length may differ from the body: reply(200, "", 10, "abc") promises 10 bytes
    // and sends 3.
    text += "Content-Length: " + std::to_string(content_length) + "\r\n\r\n";
    text.append(body);
    return text;
}

bool RawStandIn::read_request(int connection, std::string& request) const {
    char buffer[4096];
    for (;;) {
        const auto head_end = request.find("\r\n\r\n");
        // With the blank line at offset 40 and a Content-Length of 5, the request is complete at
        // 49 bytes. The head passed on keeps the last header's CRLF.
        if (head_end != std::string::npos &&
            request.size() >= head_end + 4 + content_length(std::string_view(request).substr(0, head_end + 2))) {
            return true;
        }
        if (!readable(connection, stop_pipe_[0])) return false;
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        request.append(buffer, static_cast<std::size_t>(got));
    }
}

void RawStandIn::serve() {
    while (readable(listener_, stop_pipe_[0])) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped and the loop waits for the next connection.
        if (connection < 0) continue;
        std::string request;
        // The whole request is read first: closing a socket with unread bytes
        // would reset the connection instead of ending it.
        if (read_request(connection, request)) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            send_all(connection, reply_);
        }
        // A connection whose request was not read whole still gets the same treatment, with no
        // reply sent.
        if (after_ == AfterReply::KeepOpen) {
            kept_open_.push_back(connection);
        } else {
            ::shutdown(connection, SHUT_WR);
            ::close(connection);
        }
    }
}

}  // namespace zivq::testing
