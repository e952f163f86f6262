#pragma once
// A strict reader of JSON texts into typed records, held as nlohmann::json values.
//
//   auto document = strict_json::parse(text);          // one value, nothing else
//   if (!document) return fail(document.error());
//   Tokens tokens;
//   using strict_json::Presence;
//   const strict_json::Field fields[] = {
//       strict_json::field("access_token", Presence::Required, tokens.access_token, strict_json::read_string),
//       strict_json::field("refresh_token", Presence::Optional, tokens.refresh_token,
//                          strict_json::read_string_or_null),
//       strict_json::field("expires_in", Presence::Required, tokens.expires_in, strict_json::read_u64),
//   };
//   auto read = strict_json::read_object_fields(*document, document->root(), "struct Tokens", fields);
//   if (!read) return fail(read.error());
//
// Rules: exactly one JSON value with only space, tab, LF or CR around it (no
// byte-order mark, no NUL byte); every number the JSON grammar allows is
// valid, one too large for a double reads as an infinity. Object keys are compared byte for byte after
// escapes are decoded; a field's key given twice is an error, other keys are
// skipped whatever their value. null is an error wherever a value is read,
// unless the reader says otherwise (read_string_or_null); an absent optional
// key leaves the target as it was. Unsigned numbers must be written without
// sign, fraction or exponent and be below 2^64.
//
// Nesting has no limit but memory: the text is read without recursion. The
// document keeps kMaxDepth levels of containers; a container nested deeper is
// checked like the rest of the text but kept only as a discarded value, which
// no reader accepts, so that copying, comparing and writing what was kept
// recurse at most kMaxDepth levels.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace zivq::strict_json {

using Json = nlohmann::json;

// How many levels of containers a document keeps.
inline constexpr std::size_t kMaxDepth = 512;

// A parsed text that remembers which keys occurred more than once in which object
// (the object itself keeps the first value of such a key).
class Document {
public:
    Document() = default;
    Document(Document&&) = default;
    Document& operator=(Document&&) = default;
    // Copies would lose which of their objects had repeated keys.
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const Json& root() const { return root_; }
    // `object` must be an object inside this document.
    bool key_repeated(const Json& object, std::string_view key) const;
    bool has_repeated_keys(const Json& object) const;

private:
    friend class DocumentBuilder;
    Json root_;
    // The repeated keys of each object that has any; ordered sets keep the
    // time of a lookup logarithmic whatever the keys are.
    std::unordered_map<const Json::object_t*, std::set<std::string, std::less<>>> repeated_;
    std::deque<Json> discarded_;  // later values of repeated keys
};

Result<Document> parse(std::string_view text);

// What a value is, for error texts: null, boolean `true`, integer `-1`,
// floating point `1.5`, string "abc", map, sequence.
std::string describe(const Json& value);

Result<std::uint64_t> read_u64(const Json& value);
Result<std::uint8_t> read_u8(const Json& value);
Result<bool> read_bool(const Json& value);
Result<std::string> read_string(const Json& value);
// A string, or null for none.
Result<std::optional<std::string>> read_string_or_null(const Json& value);

enum class Presence { Required, Optional };

struct Field {
    std::string_view key;
    Presence presence = Presence::Required;
    // Reads the field's value into wherever it belongs; an error ends the record.
    std::function<Status(const Json&)> read;
};

// A field whose value `reader` turns into `target`.
template <class T, class Reader>
Field field(std::string_view key, Presence presence, T& target, Reader reader) {
    return Field{key, presence, [&target, reader](const Json& value) -> Status {
                     auto read = reader(value);
                     if (!read) return fail(read.error());
                     target = std::move(read).value();
                     return success();
                 }};
}

// An object holding the fields: each present field is read, a missing required
// one is an error, other keys are skipped. `record` names the record in errors
// ("struct Tokens").
Status read_object_fields(const Document& document, const Json& value, std::string_view record,
                          std::span<const Field> fields);
// The same, or an array holding the fields' values in declared order; trailing
// optional fields may be left out, more elements than fields is an error.
Status read_record(const Document& document, const Json& value, std::string_view record,
                   std::span<const Field> fields);

}  // namespace zivq::strict_json
