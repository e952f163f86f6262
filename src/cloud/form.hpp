#pragma once
// application/x-www-form-urlencoded, byte by byte.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zivq::cloud {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Appends "%XX" for one byte, with upper-case hexadecimal digits.
void append_percent_encoded(std::string& text, unsigned char byte);
// Letters, digits and "*-._" stay; space becomes "+"; every other byte "%XX".
std::string form_encode_component(std::string_view text);
// name=value pairs joined by "&".
std::string form_encode(const FormFields& fields);
// "+" to space, "%XX" (either case) to its byte, other "%" kept, then invalid
// UTF-8 replaced by U+FFFD.
std::string form_decode_component(std::string_view text);
// Bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// The decoded value of the first pair of a query whose decoded name equals `name`.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

}  // namespace zivq::cloud
