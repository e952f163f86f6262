/*
 * Tests parse_callback_request. Given the raw request text and the expected state, it returns a
 * CallbackAnswer (a code, an error, or no code), or nothing when the request is not the awaited
 * callback. Only a GET of /callback whose state equals the expected one yields an answer. Control
 * bytes inside the target keep the state from matching but stay in a code or error. Control bytes
 * below 0x20 at the very end of the target are stripped. Nothing after the request line matters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/callback_listener.hpp"

namespace zivq {
namespace {

using namespace std::string_literals;
using Kind = CallbackAnswer::Kind;

// The expected state every case is checked against.
constexpr const char* kState = "S";

struct Case {
    std::string name;
    std::string request;
    std::optional<CallbackAnswer> expected;
};

// A minimal GET request for target, with a Host header and an empty body.
std::string request_line(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

// Presence is compared first. When both are empty there is nothing more to check; otherwise kind
// and text must match. An ASSERT failure leaves only this helper, so the calling loop goes on to
// the next case.
void expect_answers(const Case& c) {
    const auto answer = parse_callback_request(c.request, kState);
    ASSERT_EQ(answer.has_value(), c.expected.has_value()) << c.name;
    if (!answer) return;
    EXPECT_EQ(answer->kind, c.expected->kind) << c.name;
    EXPECT_EQ(answer->text, c.expected->text) << c.name;
}

TEST(CallbackRequest, ReadsTheCallbackWithTheExpectedState) {
    // An error answer needs no code. A matching state alone gives NoCode with empty text. A state
    // of T, another path, a POST or an empty request gives nothing.
    const Case cases[] = {
        {"code", request_line("/callback?code=abc&state=S"), CallbackAnswer{Kind::Code, "abc"}},
        {"error", request_line("/callback?state=S&error=access_denied"), CallbackAnswer{Kind::Error, "access_denied"}},
        {"no code", request_line("/callback?state=S"), CallbackAnswer{Kind::NoCode, ""}},
        {"other state", request_line("/callback?code=abc&state=T"), std::nullopt},
        {"other path", request_line("/other?code=abc&state=S"), std::nullopt},
        {"not a GET", "POST /callback?code=abc&state=S HTTP/1.1\r\n\r\n", std::nullopt},
        {"nothing received", "", std::nullopt},
    };
    for (const auto& c : cases) expect_answers(c);
}

// Raw control bytes in the target are percent-encoded as a web browser's URL
// parser does (and stripped at its end), so none of them cuts the state or
// the code short.
TEST(CallbackRequest, ControlBytesInTheTargetNeverCutItShort) {
    // A raw or %00-encoded byte inside the state makes it differ from S, so there is no answer.
    // The same byte inside a code or error comes back in place. Trailing bytes below 0x20 are
    // stripped, so S\0 still matches, but a trailing DEL is kept and the state fails to match.
    // Anything after # is ignored.
    const Case cases[] = {
        {"NUL inside the state", request_line("/callback?code=abc&state=S\0junk"s), std::nullopt},
        {"0x01 inside the state", request_line("/callback?code=abc&state=S\x01junk"), std::nullopt},
        {"DEL inside the state", request_line("/callback?code=abc&state=S\x7Fjunk"), std::nullopt},
        {"NUL right after the state name", request_line("/callback?code=abc&state\0=S"s), std::nullopt},
        {"NUL inside the code", request_line("/callback?state=S&code=a\0b"s), CallbackAnswer{Kind::Code, "a\0b"s}},
        {"0x01 inside the code", request_line("/callback?state=S&code=a\x01" "b"), CallbackAnswer{Kind::Code, "a\x01" "b"}},
        {"DEL inside the code", request_line("/callback?state=S&code=a\x7F" "b"), CallbackAnswer{Kind::Code, "a\x7F" "b"}},
        {"NUL inside the error", request_line("/callback?state=S&error=a\0b"s), CallbackAnswer{Kind::Error, "a\0b"s}},
        {"encoded NUL inside the state", request_line("/callback?code=abc&state=S%00junk"), std::nullopt},
        {"NUL in the path", request_line("/call\0back?code=abc&state=S"s), std::nullopt},
        {"NUL at the end of the path", request_line("/callback\0?code=abc&state=S"s), std::nullopt},
        {"NUL in the host part", request_line("\0/callback?code=abc&state=S"s), std::nullopt},
        {"NUL after the state at the end, stripped", request_line("/callback?code=abc&state=S\0"s),
         CallbackAnswer{Kind::Code, "abc"}},
        {"control bytes at the end, stripped", request_line("/callback?state=S&code=abc\x01\x1F\0"s),
         CallbackAnswer{Kind::Code, "abc"}},
        {"DEL at the end is kept", request_line("/callback?code=abc&state=S\x7F"), std::nullopt},
        {"NUL in the fragment", request_line("/callback?code=abc&state=S#x\0y"s), CallbackAnswer{Kind::Code, "abc"}},
    };
    for (const auto& c : cases) expect_answers(c);
}

TEST(CallbackRequest, OnlyTheRequestLineCounts) {
    // The request line alone, or followed by CRLF, a bare LF, or headers holding NUL and 0xFF
    // bytes plus a body, gives the same code abc.
    const std::string line = "GET /callback?code=abc&state=S HTTP/1.1";
    for (const std::string& rest : {""s, "\r\n"s, "\n"s, "\r\nHost: x\0\xFF\r\n\r\nbody"s}) {
        const auto answer = parse_callback_request(line + rest, kState);
        ASSERT_TRUE(answer.has_value()) << rest;
        EXPECT_EQ(answer->text, "abc");
    }
}

}  // namespace
}  // namespace zivq
