// The token endpoint's answer reader, parse_tokens, on any body. What it
// reads is valid UTF-8 and reads back the same from the JSON it makes; white
// space after the value changes nothing, other text after it fails.
#include <nlohmann/json.hpp>

#include <string>
#include <variant>

#include "base/utf8.hpp"
#include "cloud/tokens.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace zivq;
using fuzz::check;

bool same(const Tokens& a, const Tokens& b) {
    return a.access_token == b.access_token && a.id_token == b.id_token && a.refresh_token == b.refresh_token &&
           a.expires_in == b.expires_in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(fuzz::bytes_of(data, size));
    const auto parsed = parse_tokens(body);
    const auto spaced = parse_tokens(body + " \r\n\t");
    check(parsed.index() == spaced.index(), "white space after the value changes nothing");
    const auto* tokens = std::get_if<Tokens>(&parsed);
    if (!tokens) return 0;
    check(same(*tokens, std::get<Tokens>(spaced)), "white space after the value changes nothing");
    check(std::holds_alternative<std::string>(parse_tokens(body + "x")), "text after the value fails");
    check(is_valid_utf8(tokens->access_token) && is_valid_utf8(tokens->id_token) &&
              is_valid_utf8(tokens->refresh_token.value_or("")),
          "every text read is valid UTF-8");

    nlohmann::json written = {
        {"access_token", tokens->access_token}, {"id_token", tokens->id_token}, {"expires_in", tokens->expires_in}};
    if (tokens->refresh_token) written["refresh_token"] = *tokens->refresh_token;
    const auto again = parse_tokens(written.dump());
    check(std::holds_alternative<Tokens>(again) && same(std::get<Tokens>(again), *tokens),
          "the tokens read back the same from the JSON they make");
    return 0;
}
