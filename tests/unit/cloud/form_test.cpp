/*
 * Checks the form-encoding helpers against tables of inputs and expected outputs.
 * form_encode_component escapes one value, and form_encode joins name/value pairs.
 * form_decode_component reverses the escaping and repairs broken UTF-8, and query_value picks one
 * value out of a query string by its decoded name. Each failing row prints its own input.
 */
#include <gtest/gtest.h>

#include "cloud/form.hpp"

namespace zivq::cloud {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(FormEncode, KeepsOnlyLettersDigitsAndFourMarks) {
    // Anything outside A-Z, a-z, 0-9 and *-._ becomes %XX with uppercase hex, one escape per byte.
    // So a two-byte UTF-8 character gives two escapes and an embedded NUL gives %00. Only the
    // space becomes '+'.
    const Case cases[] = {
        {"", ""},
        {"AZaz09*-._", "AZaz09*-._"},
        {" ", "+"},
        {"+", "%2B"},
        {"/", "%2F"},
        {"=", "%3D"},
        {"a b+c/d=e", "a+b%2Bc%2Fd%3De"},
        {"http://localhost:47821/callback", "http%3A%2F%2Flocalhost%3A47821%2Fcallback"},
        {"~!'()&%", "%7E%21%27%28%29%26%25"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string("a\0b", 3), "a%00b"},
        {"\xFF", "%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(form_encode_component(c.input), c.expected) << c.input;
}

TEST(FormEncode, JoinsPairsInOrder) {
    EXPECT_EQ(form_encode({}), "");
    EXPECT_EQ(form_encode({{"b", "2"}, {"a", ""}, {"c d", "e&f"}}), "b=2&a=&c+d=e%26f");
}

TEST(FormDecode, PlusPercentAndBrokenUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    // Bad escapes such as a lone '%', "%4" or "%zz" pass through unchanged. Decoded bytes that are
    // not valid UTF-8 become U+FFFD: one per byte for overlong, surrogate or too-high sequences,
    // but a single one for a sequence cut short.
    const Case cases[] = {
        {"a+b", "a b"},
        {"%41%4a%4A", "AJJ"},
        {"%2B", "+"},
        {"%", "%"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"%%41", "%A"},
        {"%C3%A9", "\xC3\xA9"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"%FF", fffd},
        {"a%E2%82", "a" + fffd},              // cut short: one replacement
        {"%F0%9F%98x", fffd + "x"},           // cut short before another character
        {"%C0%80", fffd + fffd},              // overlong form
        {"%ED%A0%80", fffd + fffd + fffd},    // surrogate
        {"%F4%90%80%80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"%E2%28%A1", fffd + "(" + fffd},
    };
    for (const auto& c : cases) EXPECT_EQ(form_decode_component(c.input), c.expected) << c.input;
}

TEST(QueryValue, FirstPairWhoseDecodedNameMatches) {
    struct QueryCase {
        std::string query;
        std::string name;
        std::optional<std::string> expected;
    };
    // Names are compared after decoding and with case kept, so "A" does not match "a". The first
    // match wins and empty segments are skipped. A name with no '=' gives an empty value, and only
    // the first '=' splits a pair.
    const QueryCase cases[] = {
        {"a=1&b=2", "b", "2"},
        {"a=1&a=2", "a", "1"},
        {"&&a=1&", "a", "1"},
        {"a", "a", ""},
        {"a=", "a", ""},
        {"a=b=c", "a", "b=c"},
        {"A=1", "a", std::nullopt},
        {"x=1", "y", std::nullopt},
        {"", "a", std::nullopt},
        {"st%61te=1", "state", "1"},
        {"a%3D=x", "a=", "x"},
        {"my+name=v", "my name", "v"},
        {"code=a%2Bb+c", "code", "a+b c"},
        {"error_description=User+cancelled&error=x", "error_description", "User cancelled"},
    };
    for (const auto& c : cases) EXPECT_EQ(query_value(c.query, c.name), c.expected) << c.query << " / " << c.name;
}

}  // namespace
}  // namespace zivq::cloud
