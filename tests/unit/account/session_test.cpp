/*
 * Tests the account session functions against an AccountFixture of fakes. They cover reading the
 * e-mail from an ID token's payload with a fallback, computing expiry from the monotonic clock,
 * and replacing a held session. They also cover reading and storing the refresh token in the
 * secret store, and signing out locally. Each case builds a fresh fixture, so the fake clock,
 * secret store and history never carry over between cases.
 */
#include "account/session.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>

#include "base/base64url.hpp"
#include "support/account_fixture.hpp"
#include "support/json_texts.hpp"
#include "cloud/tokens.hpp"

namespace zivq::testing {
namespace {

// Passed as the fallback address in the parameterized cases; any case that expects it shows that
// the token's e-mail could not be used.
constexpr const char* kFallback = "fallback@example.com";

struct IdTokenCase {
    const char* name;
    const char* id_token;
    const char* email;  // expected
};

// Payloads, base64url: {"email":"ann@example.com"} and {"email":"bo"}.
#define ANN_PAYLOAD "eyJlbWFpbCI6ImFubkBleGFtcGxlLmNvbSJ9"
#define BO_PAYLOAD "eyJlbWFpbCI6ImJvIn0"

// Cases whose payload is not well-formed base64url, or not a single JSON object with a string
// email, expect kFallback. Problems confined to another claim still yield the address.
const IdTokenCase kIdTokenCases[] = {
    {"three parts", "hdr." ANN_PAYLOAD ".sig", "ann@example.com"},
    {"padding dropped", "hdr." BO_PAYLOAD "===.sig", "bo"},
    {"one dot reads to the end", "hdr." BO_PAYLOAD, "bo"},
    {"more parts ignored", "hdr." BO_PAYLOAD ".sig.extra", "bo"},
    {"no dot at all", BO_PAYLOAD, kFallback},
    {"empty payload", "hdr..sig", kFallback},
    {"not base64url", "hdr.eyJlbWFpbCI6+mJvIn0.sig", kFallback},
    {"padding inside", "hdr.eyJl=bWFpbCI6ImJvIn0.sig", kFallback},
    {"non-zero trailing bits", "hdr.eyJlbWFpbCI6ImJvIn1.sig", kFallback},
    {"impossible length", "hdr.eyJlbWFpbCI6ImJvIn0Aa.sig", kFallback},
    // {"email":"bo"} followed by a NUL byte
    {"NUL after the value", "hdr.eyJlbWFpbCI6ImJvIn0A.sig", kFallback},
    {"not JSON", "hdr.bm90IGpzb24.sig", kFallback},
    // " {"email":"ann@example.com"} \n"
    {"white space around", "hdr.IHsiZW1haWwiOiJhbm5AZXhhbXBsZS5jb20ifSAK.sig", "ann@example.com"},
    // {"email":"ann@example.com"} x
    {"text after the value", "hdr.eyJlbWFpbCI6ImFubkBleGFtcGxlLmNvbSJ9IHg.sig", kFallback},
    // {"sub":"1"}
    {"email missing", "hdr.eyJzdWIiOiIxIn0.sig", kFallback},
    // {"email":5}
    {"email a number", "hdr.eyJlbWFpbCI6NX0.sig", kFallback},
    // "ann@example.com"
    {"not an object", "hdr.ImFubkBleGFtcGxlLmNvbSI.sig", kFallback},
    // {"email":"<0xFF>"}
    {"string not UTF-8", "hdr.eyJlbWFpbCI6Iv8ifQ.sig", kFallback},
    // {"email":""}
    {"empty email replaces the fallback", "hdr.eyJlbWFpbCI6IiJ9.sig", ""},
    // {"email":"ann@example.com","exp":1e999}
    {"number too large for a double in another claim",
     "hdr.eyJlbWFpbCI6ImFubkBleGFtcGxlLmNvbSIsImV4cCI6MWU5OTl9.sig", "ann@example.com"},
    // {"email":"ann@example.com","n":[-1e999]}
    {"negative number too large for a double in another claim",
     "hdr.eyJlbWFpbCI6ImFubkBleGFtcGxlLmNvbSIsIm4iOlstMWU5OTldfQ.sig", "ann@example.com"},
    // {"email":1e999}
    {"email a number too large for a double", "hdr.eyJlbWFpbCI6MWU5OTl9.sig", kFallback},
};

class IdTokenEmail : public ::testing::TestWithParam<IdTokenCase> {};

// Sets the session from tokens with no refresh token, then checks the address and that the access
// token is kept as given.
TEST_P(IdTokenEmail, SetsTheSessionsAddress) {
    AccountFixture fixture;
    const Tokens tokens{"access", GetParam().id_token, std::nullopt, 3600};
    set_session_from_tokens(*fixture.state, tokens, kFallback);
    const auto session = fixture.session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->email, GetParam().email);
    EXPECT_EQ(session->access_token, "access");
}

INSTANTIATE_TEST_SUITE_P(Cases, IdTokenEmail, ::testing::ValuesIn(kIdTokenCases),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and '_', so every other
                             // character becomes '_', e.g. "non-zero trailing bits" gives
                             // "non_zero_trailing_bits".
                             std::string name;
                             for (char c : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// A million nested arrays (2 MB) as the "email" claim gives the fallback;
// in any other claim it is passed over.
TEST(IdTokenEmailDeepNesting, IsReadOrRefusedWhole) {
    struct Case {
        const char* claims;  // "<deep>" stands for the nested arrays
        std::optional<std::string> email;
    };
    // nullopt means no address was read, whether the deep value is the email claim or the whole
    // payload; deep values elsewhere are skipped.
    const Case cases[] = {
        {R"({"email":<deep>})", std::nullopt},
        {R"({"sub":"1","email":<deep>})", std::nullopt},
        {"<deep>", std::nullopt},
        {R"({"groups":<deep>,"email":"ann@example.com"})", "ann@example.com"},
        {R"({"email":"ann@example.com","x":{"y":[<deep>]}})", "ann@example.com"},
    };
    for (const auto& [claims, email] : cases) {
        SCOPED_TRACE(claims);
        // The claims text is encoded and wrapped as the middle part of a three-part token.
        const std::string payload = base64url_encode(with_nested_arrays(claims, 1'000'000));
        EXPECT_EQ(email_from_id_token("hdr." + payload + ".sig"), email);
    }
}

TEST(SessionExpiry, IsTheMonotonicNowPlusExpiresIn) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::uint64_t expires_in;
        platform::TimePoint expiry;
    };
    // Seconds are added and nanoseconds kept, e.g. 1000 + 3600 gives {4600, 5}. kMax - 1000 lands
    // exactly on kMax, and one second more saturates to the last nanosecond of kMax.
    const Case cases[] = {
        {0, {1000, 5}},
        {3600, {4600, 5}},
        {static_cast<std::uint64_t>(kMax) - 1000, {kMax, 5}},
        // Beyond the clock's seconds: held at the last point it can name.
        {static_cast<std::uint64_t>(kMax) - 999, {kMax, 999'999'999}},
        {std::numeric_limits<std::uint64_t>::max(), {kMax, 999'999'999}},
    };
    for (const auto& c : cases) {
        AccountFixture fixture;
        fixture.fakes.clock->set_monotonic({1000, 5});
        // An ID token with no dot leads to the empty fallback; only expiry is checked here.
        set_session_from_tokens(*fixture.state, Tokens{"a", "x", std::nullopt, c.expires_in}, "");
        const auto session = fixture.session();
        ASSERT_TRUE(session);
        EXPECT_EQ(session->expiry.seconds, c.expiry.seconds) << c.expires_in;
        EXPECT_EQ(session->expiry.nanoseconds, c.expiry.nanoseconds) << c.expires_in;
    }
}

TEST(SessionFromTokens, ReplacesAHeldSession) {
    AccountFixture fixture;
    fixture.hold_session("old", "old@example.com", {1, 0});
    // "no-dot" has no payload, so the fallback "kept" becomes the address and the old one is not
    // carried over.
    set_session_from_tokens(*fixture.state, Tokens{"new", "no-dot", std::nullopt, 10}, "kept");
    const auto session = fixture.session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->access_token, "new");
    EXPECT_EQ(session->email, "kept");
}

TEST(SessionSecret, ReadGivesTheTokenOrNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::string store_error;
        std::optional<std::string> expected;
    };
    // Only a present, well-formed UTF-8 value comes back, and an empty value counts as a token. A
    // store error or any malformed byte sequence gives nothing.
    const Case cases[] = {
        {"token", "rt-1", "", "rt-1"},
        {"empty value is a token", "", "", ""},
        {"multi-byte UTF-8", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"no item", std::nullopt, "", std::nullopt},
        {"store unusable", "rt-1", "no Secret Service: gone", std::nullopt},
        {"invalid byte", "rt\xFF", "", std::nullopt},
        {"overlong form", "\xC0\xAF", "", std::nullopt},
        {"surrogate", "\xED\xA0\x80", "", std::nullopt},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "", std::nullopt},
        {"cut short", "ab\xE2\x82", "", std::nullopt},
    };
    for (const auto& c : cases) {
        AccountFixture fixture;
        // The item is put before the error is set, so the "store unusable" case has an item and
        // still expects nothing.
        if (c.stored) fixture.fakes.secrets->put(kSecretService, kSecretAccount, *c.stored);
        fixture.fakes.secrets->error = c.store_error;
        EXPECT_EQ(read_session_secret(*fixture.state), c.expected) << c.name;
    }
}

TEST(SessionSecret, StoreReplacesTheOneItem) {
    AccountFixture fixture;
    // Storing twice must overwrite, leaving one item that holds rt-2.
    ASSERT_TRUE(store_session_secret(*fixture.state, "rt-1").ok());
    ASSERT_TRUE(store_session_secret(*fixture.state, "rt-2").ok());
    EXPECT_EQ(fixture.stored_token(), "rt-2");
    EXPECT_EQ(fixture.fakes.secrets->item_count(), 1u);

    // A write error is returned as given, and store_error_text turns it into the user-facing
    // sentence.
    fixture.fakes.secrets->write_error = "the password store's collection is locked: no";
    const auto failed = store_session_secret(*fixture.state, "rt-3");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "the password store's collection is locked: no");
    EXPECT_EQ(store_error_text(failed.error()),
              "Could not save the session in your system's password store.");
}

TEST(SignOutLocally, ForgetsTheAccountAndMarksEveryPickWaiting) {
    struct Case {
        const char* name;
        bool item_stored;
        std::string store_error;
    };
    // Sign-out must behave the same with an item, without one, and with a store that errors.
    const Case cases[] = {
        {"item stored", true, ""},
        {"no item", false, ""},
        {"store unusable", true, "the password store's collection is locked: x"},
    };
    for (const auto& c : cases) {
        // Three synced entries with the middle one unsynced; afterwards all three must be
        // unsynced, both in memory and in the saved file.
        auto history = make_history(3, true);
        history[1].synced = false;
        AccountFixture fixture(history);
        fixture.hold_session("access", "ann@example.com", {5000, 0});
        if (c.item_stored) fixture.fakes.secrets->put(kSecretService, kSecretAccount, "rt-1");
        fixture.fakes.secrets->error = c.store_error;
        set_problem(*fixture.state, "Some earlier problem.");

        sign_out_locally(fixture.app);

        EXPECT_FALSE(fixture.session()) << c.name;
        // Exactly one remove is attempted in every case, even when there is no item or the store
        // errors.
        EXPECT_EQ(fixture.fakes.secrets->removes, 1) << c.name;
        // The item can only be checked as gone when the store works.
        if (c.store_error.empty()) {
            EXPECT_FALSE(fixture.stored_token()) << c.name;
        }
        for (const auto& entry : fixture.history()) EXPECT_FALSE(entry.synced) << c.name;
        const auto saved = fixture.saved_history();
        ASSERT_EQ(saved.size(), 3u) << c.name;
        for (const auto& entry : saved) EXPECT_FALSE(entry.synced) << c.name;
        // An earlier problem is left as it was, and no change is emitted.
        EXPECT_EQ(fixture.problem(), "Some earlier problem.") << c.name;
        EXPECT_EQ(fixture.app->emit_count(), 0u) << c.name;
    }
}

TEST(SignOutLocally, KeepsGoingWhenTheStateFileCannotBeWritten) {
    AccountFixture fixture(make_history(2, true));
    // A path under a missing directory makes saving the state fail; the session must still be
    // cleared and the entries unsynced.
    fixture.state->store.lock()->path = "/nonexistent/zivq/state.json";
    fixture.hold_session("access", "", {5000, 0});
    sign_out_locally(fixture.app);
    EXPECT_FALSE(fixture.session());
    for (const auto& entry : fixture.history()) EXPECT_FALSE(entry.synced);
}

}  // namespace
}  // namespace zivq::testing
