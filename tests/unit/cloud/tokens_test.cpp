/*
 * Tests the token requests and parse_tokens against two kinds of server. One is a local sign-in
 * service that records requests and issues, refreshes and revokes tokens itself. The others are
 * raw servers that send broken replies. A fixture test sets the answer for /oauth2/token or
 * /oauth2/revoke, makes a call and inspects the TokenResult variant. Tokens means success.
 * TokenError is Rejected only for 400 and 401 and Other for everything else, including unreachable
 * hosts and malformed bodies. Further cases cover the exact form bodies sent, which token strings
 * pass, how long each call waits for a body, and very deep JSON nesting.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "broken_answers.hpp"
#include "cloud/tokens.hpp"
#include "local_ports.hpp"
#include "support/json_texts.hpp"
#include "support/stand_in_servers.hpp"

namespace zivq {
namespace {

using zivq::testing::Answer;
using zivq::testing::RawStandIn;
using zivq::testing::RecordedRequest;
using zivq::testing::SignInService;
using SteadyClock = std::chrono::steady_clock;

// The expected form bodies below repeat this id literally, so changing it means changing those
// strings too.
constexpr const char* kClientId = "zivqtestclient000000000001";
// A complete successful answer. It is reused as a base for malformed bodies and as the exactly
// sized body after interim answers.
const std::string kGoodBody =
    R"({"access_token":"at","id_token":"it","refresh_token":"rt","expires_in":3600,"token_type":"Bearer"})";

// Builds a JSON answer with no extra headers and no delay.
Answer json(int status, std::string body) { return Answer{status, std::move(body), "application/json", {}, {}}; }

class TokensTest : public ::testing::Test {
protected:
    SignInService service{kClientId};
    // Points at this fixture's service, so every request is recorded there.
    Endpoints endpoints{service.base_url(), kClientId, "", ""};

    // Only the client's own headers and the form's content type go out.
    static void expect_form_headers_only(const RecordedRequest& request) {
        // Authorization is not in the list, so a token request that sent one would fail this
        // check.
        const std::set<std::string> allowed = {"Accept", "Accept-Encoding", "Content-Length", "Content-Type", "Host",
                                               "User-Agent"};
        for (const auto& header : request.headers) EXPECT_TRUE(allowed.count(header.first)) << header.first;
        EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    }
};

TEST_F(TokensTest, FormsGoOutWithClientIdFirstAndValuesEncoded) {
    struct Case {
        const char* name;
        std::function<void()> send;
        std::string path;
        std::string body;
    };
    const Case cases[] = {
        {"exchange", [&] { (void)exchange_code(endpoints, "c o+d/e=", "verifier-1"); }, "/oauth2/token",
         "client_id=zivqtestclient000000000001&grant_type=authorization_code&code=c+o%2Bd%2Fe%3D"
         "&redirect_uri=http%3A%2F%2Flocalhost%3A47821%2Fcallback&code_verifier=verifier-1"},
        {"refresh", [&] { (void)refresh_tokens(endpoints, "a+b/c=d e"); }, "/oauth2/token",
         "client_id=zivqtestclient000000000001&grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3Dd+e"},
        {"revoke", [&] { revoke_refresh_token(endpoints, "t+/= "); }, "/oauth2/revoke",
         "client_id=zivqtestclient000000000001&token=t%2B%2F%3D+"},
    };
    for (const auto& c : cases) {
        // Cleared each round so that exactly one recorded request belongs to this call.
        service.clear_requests();
        c.send();
        auto requests = service.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].method, "POST") << c.name;
        EXPECT_EQ(requests[0].path, c.path) << c.name;
        EXPECT_EQ(requests[0].body, c.body) << c.name;
        expect_form_headers_only(requests[0]);
    }
}

TEST_F(TokensTest, OnlyBadRequestAndUnauthorizedAreRejections) {
    struct Case {
        int status;
        TokenError::Kind kind;
    };
    // Only 400 and 401 become Rejected. 403, 404, 429 and 500 are Other.
    for (auto c : {Case{400, TokenError::Kind::Rejected}, Case{401, TokenError::Kind::Rejected},
                   Case{403, TokenError::Kind::Other}, Case{404, TokenError::Kind::Other},
                   Case{429, TokenError::Kind::Other}, Case{500, TokenError::Kind::Other}}) {
        // A token body on an error status must not turn it into a success.
        service.set_answer("POST", "/oauth2/token", json(c.status, kGoodBody));
        // refresh_tokens stands in here for every call that reads a token answer.
        auto result = refresh_tokens(endpoints, "rt");
        ASSERT_TRUE(std::holds_alternative<TokenError>(result)) << c.status;
        EXPECT_EQ(std::get<TokenError>(result).kind, c.kind) << c.status;
    }
}

TEST_F(TokensTest, UnreachableServiceIsOther) {
    // A refused connection is Other and must still carry an explanation.
    Endpoints nowhere{zivq::testing::refused_url(), kClientId, "", ""};
    auto result = refresh_tokens(nowhere, "rt");
    ASSERT_TRUE(std::holds_alternative<TokenError>(result));
    EXPECT_EQ(std::get<TokenError>(result).kind, TokenError::Kind::Other);
    EXPECT_FALSE(std::get<TokenError>(result).text.empty());
}

TEST_F(TokensTest, AnswerBodiesThatReadAsTokens) {
    struct Case {
        std::string body;
        Tokens expected;
    };
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {kGoodBody, {"at", "it", "rt", 3600}},
        {R"({"access_token":"at","id_token":"it","expires_in":0})", {"at", "it", std::nullopt, 0}},
        {R"({"access_token":"at","id_token":"it","refresh_token":null,"expires_in":1})", {"at", "it", std::nullopt, 1}},
        {R"({"scope":{"a":[1,2.5,null]},"expires_in":18446744073709551615,"id_token":"it","access_token":"at"})",
         {"at", "it", std::nullopt, most}},
        {" \t\r\n" + kGoodBody + "   \n", {"at", "it", "rt", 3600}},
        {R"({"access_token":"a\u002Dt\/","id_token":"i\"t\u00e9","expires_in":5})", {"a-t/", "i\"t\xC3\xA9", std::nullopt, 5}},
        // Skipped values are any valid JSON, numbers too large for a double included.
        {R"({"access_token":"a","id_token":"i","expires_in":5,"x":1e999})", {"a", "i", std::nullopt, 5}},
        {R"({"x":-1e999,"access_token":"a","id_token":"i","expires_in":5})", {"a", "i", std::nullopt, 5}},
        {R"({"x":[1E+400,{"y":-0.5e-999}],"access_token":"a","id_token":"i","expires_in":5})",
         {"a", "i", std::nullopt, 5}},
    };
    for (const auto& c : cases) {
        service.set_answer("POST", "/oauth2/token", json(200, c.body));
        auto result = refresh_tokens(endpoints, "rt");
        // The message, including the TokenError text, is built only when the assertion fails.
        ASSERT_TRUE(std::holds_alternative<Tokens>(result)) << c.body << ": " << std::get<TokenError>(result).text;
        const auto& tokens = std::get<Tokens>(result);
        EXPECT_EQ(tokens.access_token, c.expected.access_token) << c.body;
        EXPECT_EQ(tokens.id_token, c.expected.id_token) << c.body;
        EXPECT_EQ(tokens.refresh_token, c.expected.refresh_token) << c.body;
        EXPECT_EQ(tokens.expires_in, c.expected.expires_in) << c.body;
    }
}

TEST_F(TokensTest, MalformedAnswerBodiesAreOtherNeverRejected) {
    // None of these read as tokens. expires_in must be a non-negative integer literal that fits
    // uint64, so "3600", 3600.0, 36e2, -1, 2^64 and null fail. Both access_token and id_token must
    // be present strings. A repeated key fails, as does anything but whitespace after the object.
    const std::string bodies[] = {
        "",
        "not json",
        R"({"error":"invalid_grant"})",
        R"({"access_token":"at","id_token":"it","expires_in":"3600"})",
        R"({"access_token":"at","id_token":"it","expires_in":3600.5})",
        R"({"access_token":"at","id_token":"it","expires_in":3600.0})",
        R"({"access_token":"at","id_token":"it","expires_in":36e2})",
        R"({"access_token":"at","id_token":"it","expires_in":-1})",
        R"({"access_token":"at","id_token":"it","expires_in":18446744073709551616})",
        R"({"access_token":"at","id_token":"it","expires_in":null})",
        R"({"access_token":"at","id_token":"it","expires_in":1e999})",
        R"({"access_token":"at","id_token":"it","expires_in":5,"x":1e})",
        R"({"access_token":"at","access_token":"at","id_token":"it","expires_in":1})",
        R"({"access_token":null,"id_token":"it","expires_in":1})",
        R"({"access_token":"at","expires_in":1})",
        R"({"access_token":"at","id_token":"it","refresh_token":5,"expires_in":1})",
        R"({"access_token":"at","id_token":"it","refresh_token":"a","refresh_token":"a","expires_in":1})",
        kGoodBody + "x",
        kGoodBody + " {}",
        R"(["at","it","rt",3600])",
    };
    for (const auto& body : bodies) {
        service.set_answer("POST", "/oauth2/token", json(200, body));
        auto result = refresh_tokens(endpoints, "rt");
        ASSERT_TRUE(std::holds_alternative<TokenError>(result)) << body;
        EXPECT_EQ(std::get<TokenError>(result).kind, TokenError::Kind::Other) << body;
        EXPECT_FALSE(std::get<TokenError>(result).text.empty()) << body;
    }
}

// The access token goes out in a header, so both tokens of an answer must be
// bearer tokens: letters, digits and "-._~+/", then "=" only at the end.
TEST_F(TokensTest, TokensOtherThanBearerTokensAreOther) {
    struct Case {
        std::string token;
        bool accepted;
    };
    // '=' may appear only as trailing padding after at least one other character, so "a=" and
    // "abc==" pass but "=", "==", "=a" and "a=b" fail. CR, LF, NUL, tab, DEL, space, comma, quote
    // and non-ASCII bytes all fail.
    const Case cases[] = {
        {"A\r\nX-Evil: 1", false},
        {"A\nB", false},
        {"A\rB", false},
        {std::string("A\0B", 3), false},
        {"A\tB", false},
        {"A\x7F" "B", false},
        {"A B", false},
        {"A,B", false},
        {"A\"B", false},
        {"caf\xC3\xA9", false},
        {"a=b", false},
        {"=a", false},
        {"", false},
        {"=", false},
        {"==", false},
        {"A", true},
        {"a=", true},
        {"abc==", true},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~+/", true},
    };
    struct Request {
        const char* name;
        std::function<TokenResult()> send;
    };
    const Request requests[] = {
        {"exchange", [&] { return exchange_code(endpoints, "code", "verifier"); }},
        {"refresh", [&] { return refresh_tokens(endpoints, "rt"); }},
    };
    // Each case runs for both exchange and refresh, and for both the access_token and the
    // refresh_token field.
    for (const auto& request : requests) {
        for (const char* field : {"access_token", "refresh_token"}) {
            for (const auto& c : cases) {
                // The body is rebuilt for every case with one field replaced, so a refusal can
                // only come from that token.
                nlohmann::json body = {{"access_token", "at"}, {"id_token", "it"}, {"refresh_token", "rt"},
                                       {"expires_in", 60}};
                body[field] = c.token;
                service.set_answer("POST", "/oauth2/token", json(200, body.dump()));
                const auto label = std::string(request.name) + " " + field + " " + body.dump();
                auto result = request.send();
                if (!c.accepted) {
                    ASSERT_TRUE(std::holds_alternative<TokenError>(result)) << label;
                    EXPECT_EQ(std::get<TokenError>(result).kind, TokenError::Kind::Other) << label;
                    continue;
                }
                ASSERT_TRUE(std::holds_alternative<Tokens>(result)) << label << ": "
                                                                   << std::get<TokenError>(result).text;
                const auto& tokens = std::get<Tokens>(result);
                // In the refresh_token rows the body always contains the field, so the optional is
                // filled when the call succeeds.
                EXPECT_EQ(std::string(field) == "access_token" ? tokens.access_token : *tokens.refresh_token, c.token)
                    << label;
            }
        }
    }
}

TEST_F(TokensTest, RefreshAndRevocationAgainstTheService) {
    // No answer is set here: the service's own handling decides. A stored token refreshes, and the
    // new access token must be the last one the service issued.
    service.add_refresh_token("stored");
    auto refreshed = refresh_tokens(endpoints, "stored");
    ASSERT_TRUE(std::holds_alternative<Tokens>(refreshed));
    EXPECT_EQ(std::get<Tokens>(refreshed).access_token, service.issued_access_tokens().back());

    // After revocation the same refresh token must come back as Rejected, not Other.
    revoke_refresh_token(endpoints, "stored");
    EXPECT_TRUE(service.revoked("stored"));
    auto after = refresh_tokens(endpoints, "stored");
    ASSERT_TRUE(std::holds_alternative<TokenError>(after));
    EXPECT_EQ(std::get<TokenError>(after).kind, TokenError::Kind::Rejected);
}

TEST_F(TokensTest, RevocationThatFailsEndsQuietly) {
    service.set_answer("POST", "/oauth2/revoke", json(500, "{}"));
    // sign_out_thread reports nothing back. The test requires only that it returns after a 500 and
    // after a refused connection, with exactly one revoke request in the first case.
    sign_out_thread(endpoints, "stored");
    EXPECT_EQ(service.requests("POST", "/oauth2/revoke").size(), 1u);
    sign_out_thread(Endpoints{zivq::testing::refused_url(), kClientId, "", ""}, "stored");
}

TEST(TokenAnswerBodies, RefusalsAndOtherErrorStatusesAreDecidedBeforeTheBody) {
    struct Case {
        int status;
        TokenError::Kind kind;
    };
    for (auto c : {Case{400, TokenError::Kind::Rejected}, Case{401, TokenError::Kind::Rejected},
                   Case{403, TokenError::Kind::Other}, Case{500, TokenError::Kind::Other}}) {
        // broken_answers yields replies with this status whose body or connection is broken in
        // some way. Error statuses must be decided from the status alone: quickly, with the right
        // kind, and with one request and no retry.
        for (const auto& broken : zivq::testing::broken_answers(c.status)) {
            const std::string label = std::to_string(c.status) + ", " + broken.name;
            // A new raw server for each reply, so its single recorded request belongs to this
            // case.
            RawStandIn service(broken.reply, broken.after);
            const auto started = SteadyClock::now();
            auto result = refresh_tokens(Endpoints{service.base_url(), kClientId, "", ""}, "rt");
            const auto took = SteadyClock::now() - started;
            ASSERT_TRUE(std::holds_alternative<TokenError>(result)) << label;
            EXPECT_EQ(std::get<TokenError>(result).kind, c.kind) << label << ": " << std::get<TokenError>(result).text;
            EXPECT_LT(took, zivq::testing::kDecidedWithin) << label;
            EXPECT_EQ(service.requests().size(), 1u) << label;
        }
    }
}

TEST(TokenAnswerBodies, ASuccessIsOnlyTheWholeBodyReadAsTokens) {
    // Every broken variant of a 200 must be Other, whatever part of the body did arrive.
    for (const auto& broken : zivq::testing::broken_answers(200)) {
        RawStandIn service(broken.reply, broken.after);
        const auto started = SteadyClock::now();
        auto result = refresh_tokens(Endpoints{service.base_url(), kClientId, "", ""}, "rt");
        const auto took = SteadyClock::now() - started;
        ASSERT_TRUE(std::holds_alternative<TokenError>(result)) << broken.name;
        EXPECT_EQ(std::get<TokenError>(result).kind, TokenError::Kind::Other) << broken.name;
        // The body of a success is waited for, up to the request's limit.
        if (broken.after == RawStandIn::AfterReply::KeepOpen) {
            // A connection held open must keep the call waiting at least 20 s. A partial body is
            // never parsed early.
            EXPECT_GE(took, std::chrono::seconds(20)) << broken.name;
        }
    }
    // After interim answers, the final answer's whole body is read.
    RawStandIn whole("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" +
                         RawStandIn::reply(200, "Content-Type: application/json\r\n", kGoodBody.size(), kGoodBody),
                     RawStandIn::AfterReply::Close);
    // The 100 and 103 interim answers must be passed over. Success here shows that parsing began
    // at the 200 and read its full declared length.
    auto result = refresh_tokens(Endpoints{whole.base_url(), kClientId, "", ""}, "rt");
    ASSERT_TRUE(std::holds_alternative<Tokens>(result)) << std::get<TokenError>(result).text;
    EXPECT_EQ(std::get<Tokens>(result).refresh_token, "rt");
}

TEST(TokenAnswerBodies, RevocationDoesNotWaitForTheAnswersBody) {
    for (int status : {200, 400, 503}) {
        // Each reply declares 100,000 body bytes but sends only "{" and stays open. Revocation
        // must still return within kDecidedWithin for any status, because it does not read the
        // body.
        RawStandIn service(RawStandIn::reply(status, "", 100'000, "{"), RawStandIn::AfterReply::KeepOpen);
        const auto started = SteadyClock::now();
        sign_out_thread(Endpoints{service.base_url(), kClientId, "", ""}, "stored");
        EXPECT_LT(SteadyClock::now() - started, zivq::testing::kDecidedWithin) << status;
        EXPECT_EQ(service.requests().size(), 1u) << status;
    }
}

// A million nested arrays (2 MB) in the place of each field and in skipped
// values: a field's place fails the answer, a skipped one is passed over.
TEST(TokenAnswerBodies, DeepNestingIsReadOrRefusedWhole) {
    struct Case {
        const char* body;  // "<deep>" stands for the nested arrays
        bool reads;
    };
    const Case cases[] = {
        {R"({"access_token":<deep>,"id_token":"it","expires_in":1})", false},
        {R"({"access_token":"at","id_token":<deep>,"expires_in":1})", false},
        {R"({"access_token":"at","id_token":"it","refresh_token":<deep>,"expires_in":1})", false},
        {R"({"access_token":"at","id_token":"it","expires_in":<deep>})", false},
        {"<deep>", false},
        {R"({"scope":<deep>,"access_token":"at","id_token":"it","refresh_token":"rt","expires_in":1})", true},
        {R"({"access_token":"at","id_token":"it","refresh_token":"rt","expires_in":1,"x":{"y":[<deep>]}})", true},
    };
    for (const auto& [body, reads] : cases) {
        SCOPED_TRACE(body);
        // parse_tokens is called directly, with no HTTP. with_nested_arrays expands <deep> to one
        // million levels, and a crash at that depth would end the whole test run.
        const auto parsed = parse_tokens(zivq::testing::with_nested_arrays(body, 1'000'000));
        // reads is true only where the deep value sits in a skipped member.
        ASSERT_EQ(std::holds_alternative<Tokens>(parsed), reads);
        if (reads) {
            EXPECT_EQ(std::get<Tokens>(parsed).refresh_token, "rt");
        }
    }
}

TEST(ExchangeErrorText, OneSentencePerKind) {
    EXPECT_EQ(exchange_error_text(TokenError{TokenError::Kind::Rejected, ""}),
              "The sign-in was not accepted. Please try again.");
    // The detail text of an Other error, here "connection refused", does not appear in the
    // sentence.
    EXPECT_EQ(exchange_error_text(TokenError{TokenError::Kind::Other, "connection refused"}),
              "Could not reach ZIVQ to finish signing in.");
}

}  // namespace
}  // namespace zivq
