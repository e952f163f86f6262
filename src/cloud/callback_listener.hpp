#pragma once
// The loopback listener that receives the sign-in service's redirect: one
// socket on 127.0.0.1, one request per connection, fixed replies.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zivq {

// What the callback with the expected state carried.
struct CallbackAnswer {
    enum class Kind { Code, Error, NoCode };
    Kind kind = Kind::NoCode;
    std::string text;  // the authorization code, or the service's error text
};

// What the bytes of one read from a connection ask for: the callback with
// `expected_state` and what it carried, or nothing (any other request, which
// gets the not-found reply). Only the request line counts; its target is
// read as a WHATWG URL appended to "http://localhost".
std::optional<CallbackAnswer> parse_callback_request(std::string_view received, std::string_view expected_state);

class CallbackListener {
public:
    // Listens on 127.0.0.1 at the callback port; fails when the port cannot be had.
    static Result<CallbackListener> open();

    CallbackListener(CallbackListener&& other) noexcept;
    CallbackListener& operator=(CallbackListener&&) = delete;
    ~CallbackListener();

    // Serves requests until the callback with `expected_state` arrives: that
    // one gets a result page, every other request the not-found reply.
    // `keep_waiting` is asked before each accept, about every 100 ms while
    // idle; nothing is returned once it says no.
    std::optional<CallbackAnswer> wait(const std::string& expected_state,
                                       const std::function<bool()>& keep_waiting) const;

private:
    explicit CallbackListener(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace zivq
