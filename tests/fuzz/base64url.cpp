// The base64url codec. Any bytes encode to the URL-safe alphabet without
// padding, at 4 symbols per 3 bytes, and decode back; any text the strict
// decoder accepts is the one encoding of the bytes it gives.
#include <string>

#include "base/base64url.hpp"
#include "fuzz_check.hpp"

using namespace zivq;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::bytes_of(data, size);
    const std::string text = base64url_encode(bytes);
    check(text.size() == (bytes.size() * 4 + 2) / 3, "four symbols for every three bytes, no padding");
    check(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
              std::string::npos,
          "only the URL-safe alphabet");
    check(base64url_decode(text) == std::string(bytes), "decoding gives the bytes back");
    if (const auto decoded = base64url_decode(bytes)) {
        check(base64url_encode(*decoded) == bytes, "an accepted text is the one encoding of its bytes");
    }
    return 0;
}
