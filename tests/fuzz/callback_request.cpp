// The sign-in callback's request parsing, parse_callback_request. The input
// is the expected state, a line feed, then the bytes received. Only the
// request line counts; one request answers one state only; what it carries
// is valid UTF-8, and a code is never empty.
#include <optional>
#include <string>

#include "base/utf8.hpp"
#include "cloud/callback_listener.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace zivq;
using fuzz::check;

bool same(const std::optional<CallbackAnswer>& a, const std::optional<CallbackAnswer>& b) {
    if (!a || !b) return !a && !b;
    return a->kind == b->kind && a->text == b->text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes_of(data, size);
    const auto newline = input.find('\n');
    const std::string_view state = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
    const std::string_view received = newline == std::string_view::npos ? input : input.substr(newline + 1);

    const auto answer = parse_callback_request(received, state);
    if (const auto end = received.find('\n'); end != std::string_view::npos) {
        check(same(parse_callback_request(received.substr(0, end + 1), state), answer),
              "only the request line counts");
    }
    if (!answer) return 0;
    check(is_valid_utf8(answer->text), "what the callback carries is valid UTF-8");
    check(answer->kind != CallbackAnswer::Kind::Code || !answer->text.empty(), "a code is never empty");
    check(answer->kind != CallbackAnswer::Kind::NoCode || answer->text.empty(), "no code carries no text");
    check(!parse_callback_request(received, std::string(state) + "x"), "one request answers one state only");
    return 0;
}
