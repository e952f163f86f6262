/*
 * Exercises http_post against a local server that records every request and replays answers chosen
 * per path, and against raw sockets that misbehave. Each test sets its answers with set_answer,
 * posts, then inspects the returned variant. HttpResponse covers statuses below 400. HttpError
 * covers the rest, with its kind telling Status failures apart from Transport ones. Together the
 * cases fix which headers go out, gzip decoding, how a POST is redirected, the limit of four
 * redirects, the separate deadline and connect limits, and that proxy variables are ignored.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "cloud/http.hpp"
#include "local_ports.hpp"
#include "support/raw_stand_in.hpp"
#include "support/stand_in_servers.hpp"

namespace zivq::cloud {
namespace {

using zivq::testing::Answer;
using zivq::testing::CloudApi;
using zivq::testing::RawStandIn;

// Builds a body-less answer whose only extra header is Location. The location may be a path or a
// full URL.
Answer redirect_to(int status, const std::string& location) {
    return Answer{status, "", "text/plain", {{"Location", location}}, {}};
}

// Each test gets a fresh server. post() adds two headers of its own and the five-byte body
// "hello", which is why Content-Length is expected to be "5".
class HttpTest : public ::testing::Test {
protected:
    // Any stand-in serves as a plain server for chosen answers.
    CloudApi server;
    std::string url(const std::string& path) const { return server.base_url() + path; }
    HttpRequest post(const std::string& path, AnswerBody answer_body = AnswerBody::Read) const {
        return HttpRequest{url(path), {{"Content-Type", "text/plain"}, {"Authorization", "Bearer secret"}}, "hello",
                           answer_body};
    }
};

TEST_F(HttpTest, PostCarriesBodyAndOnlyTheClientsOwnHeadersBesidesOurs) {
    server.set_answer("POST", "/echo", Answer{200, "fine", "text/plain", {}, {}});
    auto result = http_post(post("/echo"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
    EXPECT_EQ(std::get<HttpResponse>(result).status, 200);
    EXPECT_EQ(std::get<HttpResponse>(result).body, "fine");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "hello");
    EXPECT_EQ(request.header("Accept"), "*/*");
    EXPECT_EQ(request.header("Accept-Encoding"), "gzip");
    EXPECT_EQ(request.header("Content-Length"), "5");
    EXPECT_TRUE(request.header("User-Agent").value_or("").starts_with("curl/"));
    // The set must match exactly: the two headers the request sets plus those libcurl adds itself.
    // An Expect header or any other extra one would add a name and fail the comparison.
    const std::set<std::string> expected_names = {"Accept",        "Accept-Encoding", "Authorization",
                                                  "Content-Length", "Content-Type",   "Host",
                                                  "User-Agent"};
    std::set<std::string> names;
    for (const auto& header : request.headers) names.insert(header.first);
    EXPECT_EQ(names, expected_names);
}

TEST_F(HttpTest, AnAnswersBodyIsKeptOnlyWhereTheRequestReadsIt) {
    server.set_answer("POST", "/echo", Answer{200, "fine", "text/plain", {}, {}});
    // With AnswerBody::Skip the status still comes back, but the body stays empty even though the
    // server sent "fine".
    auto skipped = http_post(post("/echo", AnswerBody::Skip));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(skipped));
    EXPECT_EQ(std::get<HttpResponse>(skipped).status, 200);
    EXPECT_EQ(std::get<HttpResponse>(skipped).body, "");
}

TEST_F(HttpTest, LargeBodyGoesOutWithoutWaitingForContinue) {
    // A body this large is where a client may send Expect: 100-continue and pause for an interim
    // answer. The test requires that header to be absent and the whole body to arrive.
    std::string body(200'000, 'x');
    server.set_answer("POST", "/big", Answer{200, "", "text/plain", {}, {}});
    auto result = http_post(HttpRequest{url("/big"), {{"Content-Type", "text/plain"}}, body});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, body);
    EXPECT_EQ(server.requests()[0].header("Expect"), std::nullopt);
}

TEST_F(HttpTest, GzipAnswerIsDecoded) {
    // The stand-in compresses JSON answers for clients that accept gzip.
    std::string json = "{\"text\":\"" + std::string(5000, 'z') + "\"}";
    server.set_answer("POST", "/json", Answer{200, json, "application/json", {}, {}});
    auto result = http_post(post("/json"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
    EXPECT_EQ(std::get<HttpResponse>(result).body, json);
}

TEST_F(HttpTest, StatusFromFourHundredIsAnErrorNamingAddressAndStatus) {
    struct Case {
        int status;
        bool error;
    };
    // The line sits between 399 and 400: a 300 or 399 with no Location is a plain response. For
    // each error, the text must contain both the full URL and the status number, e.g. "404".
    for (auto c : {Case{200, false}, Case{204, false}, Case{300, false}, Case{399, false}, Case{400, true},
                   Case{401, true}, Case{404, true}, Case{500, true}, Case{503, true}}) {
        server.set_answer("POST", "/status", Answer{c.status, "", "text/plain", {}, {}});
        auto result = http_post(post("/status"));
        if (!c.error) {
            ASSERT_TRUE(std::holds_alternative<HttpResponse>(result)) << c.status;
            EXPECT_EQ(std::get<HttpResponse>(result).status, c.status);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<HttpError>(result)) << c.status;
        const auto& error = std::get<HttpError>(result);
        EXPECT_EQ(error.kind, HttpFailure::Status);
        EXPECT_EQ(error.status, c.status);
        EXPECT_NE(error.text.find(url("/status")), std::string::npos) << error.text;
        EXPECT_NE(error.text.find(std::to_string(c.status)), std::string::npos) << error.text;
    }
}

TEST_F(HttpTest, SeeOtherKindsOfRedirectTurnPostIntoGetWithoutBodyOrAuthorization) {
    for (int status : {301, 302, 303}) {
        // Cleared each round so that requests() holds only this status's two requests.
        server.clear_requests();
        server.set_answer("POST", "/start", redirect_to(status, "/landing"));
        server.set_answer("GET", "/landing", Answer{200, "landed", "text/plain", {}, {}});
        auto result = http_post(post("/start"));
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(result)) << status;
        EXPECT_EQ(std::get<HttpResponse>(result).body, "landed");

        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u) << status;
        // The follow-up to 301, 302 or 303 is a GET with no body, Content-Length or Authorization.
        // The other header the request set, Content-Type, still goes out.
        EXPECT_EQ(requests[1].method, "GET");
        EXPECT_EQ(requests[1].path, "/landing");
        EXPECT_EQ(requests[1].body, "");
        EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
        EXPECT_EQ(requests[1].header("Content-Length"), std::nullopt);
        EXPECT_EQ(requests[1].header("Content-Type"), "text/plain");
    }
}

TEST_F(HttpTest, TemporaryAndPermanentRedirectOfAPostIsTheAnswer) {
    // A POST answered with 307 or 308 is not sent again. The redirect itself is the result, and
    // the server sees one request.
    for (int status : {307, 308}) {
        server.clear_requests();
        server.set_answer("POST", "/start", redirect_to(status, "/elsewhere"));
        auto result = http_post(post("/start"));
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(result)) << status;
        EXPECT_EQ(std::get<HttpResponse>(result).status, status);
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(HttpTest, GetAfterSeeOtherFollowsTemporaryRedirectAsGet) {
    // Once a 303 has turned the request into a GET, the later 307 keeps it a GET, so /c is reached
    // only by GET. The first Location is an absolute URL, the second a relative path.
    server.set_answer("POST", "/a", redirect_to(303, url("/b")));
    server.set_answer("GET", "/b", redirect_to(307, "/c"));
    server.set_answer("GET", "/c", Answer{200, "c", "text/plain", {}, {}});
    auto result = http_post(post("/a"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
    EXPECT_EQ(std::get<HttpResponse>(result).body, "c");
    EXPECT_EQ(server.requests("GET", "/c").size(), 1u);
}

TEST_F(HttpTest, FourRedirectsAreFollowedAFifthFails) {
    // /r0 through /r4 takes four redirects and ends at "end".
    server.set_answer("POST", "/r0", redirect_to(302, "/r1"));
    for (int i = 1; i <= 4; ++i) {
        server.set_answer("GET", "/r" + std::to_string(i), redirect_to(302, "/r" + std::to_string(i + 1)));
    }
    server.set_answer("GET", "/r4", Answer{200, "end", "text/plain", {}, {}});
    auto four = http_post(post("/r0"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(four));
    EXPECT_EQ(std::get<HttpResponse>(four).body, "end");

    // Pointing /r4 on to /r5 makes a fifth redirect. It fails as a Transport error before /r5 is
    // ever requested.
    server.set_answer("GET", "/r4", redirect_to(302, "/r5"));
    server.set_answer("GET", "/r5", Answer{200, "too far", "text/plain", {}, {}});
    auto five = http_post(post("/r0"));
    ASSERT_TRUE(std::holds_alternative<HttpError>(five));
    EXPECT_EQ(std::get<HttpError>(five).kind, HttpFailure::Transport);
    EXPECT_TRUE(server.requests("GET", "/r5").empty());
}

TEST_F(HttpTest, AnyAnswerInTheThreeHundredsAfterFourRedirectsFails) {
    struct Case {
        const char* name;
        Answer fifth;
    };
    // With four redirects already taken, any fifth answer in the 300s fails as "too many
    // redirects". This holds even when it could not be followed: no Location, a 304, a plain 300.
    // A 308 to a GET, which would otherwise be followed, also fails.
    const Case cases[] = {
        {"plain 300", Answer{300, "multiple choices", "text/plain", {}, {}}},
        {"302 without Location", Answer{302, "", "text/plain", {}, {}}},
        {"304", Answer{304, "", "text/plain", {}, {}}},
        {"308 to a GET", redirect_to(308, "/r6")},
    };
    // A 303 starts the chain so that every later request is a GET.
    server.set_answer("POST", "/r0", redirect_to(303, "/r1"));
    for (int i = 1; i <= 3; ++i) {
        server.set_answer("GET", "/r" + std::to_string(i), redirect_to(302, "/r" + std::to_string(i + 1)));
    }
    for (const auto& c : cases) {
        server.clear_requests();
        server.set_answer("GET", "/r4", c.fifth);
        auto result = http_post(post("/r0"));
        ASSERT_TRUE(std::holds_alternative<HttpError>(result)) << c.name;
        EXPECT_EQ(std::get<HttpError>(result).kind, HttpFailure::Transport) << c.name;
        EXPECT_NE(std::get<HttpError>(result).text.find("too many redirects"), std::string::npos) << c.name;
        EXPECT_EQ(server.requests("GET", "/r4").size(), 1u) << c.name;
        EXPECT_TRUE(server.requests("GET", "/r6").empty()) << c.name;
    }
}

TEST_F(HttpTest, ARedirectIsFollowedWithoutWaitingForItsBody) {
    server.set_answer("GET", "/landing", Answer{200, "landed", "text/plain", {}, {}});
    // The raw server answers 302 and declares a 100,000-byte body. It sends only "<html>" and
    // leaves the connection open, so only a client that skips the redirect's body can finish well
    // inside ten seconds.
    RawStandIn redirecting(RawStandIn::reply(302, "Location: " + url("/landing") + "\r\n", 100'000, "<html>"),
                           RawStandIn::AfterReply::KeepOpen);
    const auto started = std::chrono::steady_clock::now();
    auto result = http_post(HttpRequest{redirecting.base_url() + "/start", {}, "x", AnswerBody::Read});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // The streamed message is built only when the assertion fails, so reading the HttpError there
    // only happens when the result holds one.
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result)) << std::get<HttpError>(result).text;
    EXPECT_EQ(std::get<HttpResponse>(result).body, "landed");
}

TEST_F(HttpTest, RedirectWithoutLocationIsTheAnswerAndRedirectToAnErrorIsAnError) {
    // A 3xx with no Location has nothing to follow and comes back as the response.
    server.set_answer("POST", "/nowhere", Answer{302, "", "text/plain", {}, {}});
    auto kept = http_post(post("/nowhere"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(kept));
    EXPECT_EQ(std::get<HttpResponse>(kept).status, 302);

    // A redirect whose target answers 404 gives an HttpError with the target's status, not the
    // 301.
    server.set_answer("POST", "/gone", redirect_to(301, "/missing"));
    auto missing = http_post(post("/gone"));
    ASSERT_TRUE(std::holds_alternative<HttpError>(missing));
    EXPECT_EQ(std::get<HttpError>(missing).status, 404);
}

TEST_F(HttpTest, ProxyVariablesAreNotRead) {
    server.set_answer("POST", "/direct", Answer{200, "direct", "text/plain", {}, {}});
    const std::string dead_proxy = zivq::testing::refused_url();
    // All four spellings point at a refused port, so any use of a proxy would turn the request
    // into a Transport failure. They are unset before the assertions, so a failed assertion cannot
    // leave them set for later tests.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) setenv(name, dead_proxy.c_str(), 1);
    auto result = http_post(post("/direct"));
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
    EXPECT_EQ(std::get<HttpResponse>(result).body, "direct");
}

TEST(HttpFailures, RefusedConnectionIsATransportFailure) {
    // Nothing listens on that port, so the kind is Transport rather than Status.
    auto result = http_post(HttpRequest{zivq::testing::refused_url() + "/x", {}, ""});
    ASSERT_TRUE(std::holds_alternative<HttpError>(result));
    EXPECT_EQ(std::get<HttpError>(result).kind, HttpFailure::Transport);
}

TEST(HttpFailures, AnAnswerThatDoesNotArriveBeforeTheDeadlineFails) {
    CloudApi slow;
    slow.set_answer("POST", "/slow", Answer{200, "late", "text/plain", {}, std::chrono::seconds(30)});
    // HttpLimits takes the overall deadline first and the connect limit second. Here the answer is
    // held back 30 s against a 300 ms deadline, and the text must name the time limit without the
    // word "connect".
    auto result = http_post(HttpRequest{slow.base_url() + "/slow", {}, ""},
                            HttpLimits{std::chrono::milliseconds(300), std::chrono::seconds(30)});
    ASSERT_TRUE(std::holds_alternative<HttpError>(result));
    EXPECT_EQ(std::get<HttpError>(result).kind, HttpFailure::Transport);
    EXPECT_NE(std::get<HttpError>(result).text.find("time limit"), std::string::npos) << std::get<HttpError>(result).text;
    EXPECT_EQ(std::get<HttpError>(result).text.find("connect"), std::string::npos) << std::get<HttpError>(result).text;
}

TEST(HttpFailures, ConnectingIsBoundByItsOwnLimitNotByTheShorterDeadline) {
    zivq::testing::UnansweredListener unanswered;
    // The listener's full backlog leaves the connection attempt unanswered. The 100 ms deadline
    // passes first, yet only the 1.5 s connect limit may end the attempt.
    auto result = http_post(HttpRequest{unanswered.url() + "/x", {}, ""},
                            HttpLimits{std::chrono::milliseconds(100), std::chrono::milliseconds(1500)});
    ASSERT_TRUE(std::holds_alternative<HttpError>(result));
    EXPECT_EQ(std::get<HttpError>(result).kind, HttpFailure::Transport);
    // The connect limit ended the request, not the deadline that passed long before.
    EXPECT_NE(std::get<HttpError>(result).text.find("connect time limit"), std::string::npos)
        << std::get<HttpError>(result).text;
}

}  // namespace
}  // namespace zivq::cloud
