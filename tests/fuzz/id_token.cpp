// The e-mail address of an ID token, email_from_id_token, on any token text.
// An address is valid UTF-8 and comes back from a token made for it; "="
// padding after the payload part and a token without a dot behave as the
// reader says.
#include <nlohmann/json.hpp>

#include <string>

#include "account/session.hpp"
#include "base/base64url.hpp"
#include "base/utf8.hpp"
#include "fuzz_check.hpp"

using namespace zivq;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view token = fuzz::bytes_of(data, size);
    const auto email = email_from_id_token(token);
    const auto first_dot = token.find('.');
    if (first_dot == std::string_view::npos) {
        check(!email, "a token without a dot names no address");
        return 0;
    }
    if (email) {
        check(is_valid_utf8(*email), "the address is valid UTF-8");
        const nlohmann::json claims = {{"email", *email}};
        const std::string made = "header." + base64url_encode(claims.dump()) + ".signature";
        check(email_from_id_token(made) == email, "the address comes back from a token made for it");
    }
    const auto payload_end = token.find('.', first_dot + 1);
    std::string padded(token);
    padded.insert(payload_end == std::string_view::npos ? padded.size() : payload_end, "==");
    check(email_from_id_token(padded) == email, "padding after the payload part changes nothing");
    return 0;
}
