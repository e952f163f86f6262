// The application/x-www-form-urlencoded codec and query_value. Decoding
// always gives valid UTF-8 and keeps valid UTF-8 as it is; decoding undoes
// encoding; a query made of encoded pairs gives back the first pair's value.
#include <string>

#include "base/utf8.hpp"
#include "cloud/form.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace zivq;
using fuzz::check;

// True when text is only unreserved characters, "+" and percent escapes with two upper-case hex
// digits: "a%2Bb" passes, with i stepping from the "%" at 1 to the "B" at 3, while "%2b" and a
// trailing "%4" fail.
bool encoded_form(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_' || c == '+') {
            continue;
        }
        const auto upper_hex = [](char h) { return (h >= '0' && h <= '9') || (h >= 'A' && h <= 'F'); };
        // The check i + 2 >= size rejects a "%" that has fewer than two characters after it.
        if (c != '%' || i + 2 >= text.size() || !upper_hex(text[i + 1]) || !upper_hex(text[i + 2])) return false;
        i += 2;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::bytes_of(data, size);
    const std::string text = cloud::decode_utf8_lossy(bytes);
    check(is_valid_utf8(text), "lossy decoding gives valid UTF-8");
    // Equality holds exactly when the input is already valid UTF-8.
    check((text == bytes) == is_valid_utf8(bytes), "lossy decoding changes exactly the texts that are not UTF-8");

    check(is_valid_utf8(cloud::form_decode_component(bytes)), "form decoding gives valid UTF-8");
    const std::string encoded = cloud::form_encode_component(bytes);
    check(encoded_form(encoded), "form encoding leaves only unreserved characters, \"+\" and \"%XX\"");
    // Compared with the lossy text, not the raw bytes: invalid input comes back in its decoded
    // form.
    check(cloud::form_decode_component(encoded) == text, "form decoding undoes form encoding");

    // Splits at half, rounding the name down: 5 bytes give a 2-byte name and a 3-byte value; empty
    // input gives two empty parts.
    const std::string_view name = bytes.substr(0, bytes.size() / 2);
    const std::string_view value = bytes.substr(bytes.size() / 2);
    // The fixed state pair comes second, so a fuzzed name of "state" must still yield the fuzzed
    // value, the first match.
    const std::string query = cloud::form_encode({{std::string(name), std::string(value)}, {"state", "other"}});
    check(cloud::query_value(query, cloud::decode_utf8_lossy(name)) == cloud::decode_utf8_lossy(value),
          "the first pair of a matching name gives its value");
    // Raw fuzz bytes used as a query.
    if (const auto found = cloud::query_value(bytes, "state")) check(is_valid_utf8(*found), "a value is valid UTF-8");
    return 0;
}
