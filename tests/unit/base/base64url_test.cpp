/*
 * Checks base64url_encode and base64url_decode. It covers the standard test vectors in both
 * directions, round trips of byte runs of several lengths, and rejection by the decoder of padded,
 * standard-alphabet, spaced, wrongly sized or non-canonical text, returning nullopt.
 */
#include "base/base64url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zivq {
namespace {

TEST(Base64url, EncodesAndDecodesTheRfcVectors) {
    struct Case {
        std::string bytes;
        const char* text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
        // The two symbols where the URL-safe alphabet differs.
        {std::string("\xFB\xFF\xBF", 3), "-_-_"},
        {std::string("\x00\x00", 2), "AAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64url_encode(c.bytes), c.text);
        EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64url, EveryByteValueSurvivesTheRoundTrip) {
    std::string bytes;
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
    // Lengths 0, 37, 74, 111, 148, 185 and 222 are taken from the end of the 256-byte run. Their
    // remainders modulo 3 are 0, 1, 2, 0, 1, 2, 0, so each padding-free tail length is exercised.
    for (std::size_t length = 0; length <= bytes.size(); length += 37) {
        const std::string part = bytes.substr(bytes.size() - length);
        EXPECT_EQ(base64url_decode(base64url_encode(part)), part) << length;
    }
}

TEST(Base64url, DecoderRejectsAnythingButTheStrictForm) {
    const char* rejected[] = {
        "Zg==",      // padding
        "Zg=",
        "Zm9v+g",    // standard alphabet
        "Zm9v/g",
        "Zm 9v",     // white space
        "Zm9v\n",
        "Z",         // a lone symbol carries no whole byte
        "Zm9vY",
        "Zh",        // unused low bits not zero
        "Zm9",
        "AAB",
    };
    // Each rejection yields nullopt rather than a partial result.
    for (const char* text : rejected) EXPECT_EQ(base64url_decode(text), std::nullopt) << text;
}

}  // namespace
}  // namespace zivq
