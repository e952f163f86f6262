#pragma once
// A server on 127.0.0.1 that answers every request with the same bytes, for
// answers an HTTP library will not send: a body cut short, a body that is not
// in the encoding its headers name, a body that never ends.
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zivq::testing {

class RawStandIn {
public:
    enum class AfterReply {
        Close,     // the connection is closed once the reply is sent
        KeepOpen,  // the connection stays open, silent, until the stand-in stops
    };

    RawStandIn(std::string reply, AfterReply after);
    RawStandIn(const RawStandIn&) = delete;
    RawStandIn& operator=(const RawStandIn&) = delete;
    // Closes the listener and every connection it kept open.
    ~RawStandIn();

    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    // Every request received so far, head and body as sent.
    std::vector<std::string> requests() const;

    // A reply whose header block says `content_length` bytes follow, with
    // `body` after it; nothing else is sent.
    static std::string reply(int status, std::string_view extra_headers, std::size_t content_length,
                             std::string_view body);

private:
    void serve();
    // Reads one request (its head, then as many body bytes as it declares).
    bool read_request(int connection, std::string& request) const;

    const std::string reply_;
    const AfterReply after_;
    int listener_ = -1;
    int port_ = 0;
    int stop_pipe_[2] = {-1, -1};  // written to stop the server
    std::vector<int> kept_open_;   // only touched by the serving thread
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace zivq::testing
