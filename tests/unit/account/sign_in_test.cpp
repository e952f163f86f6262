#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "model/uuid.hpp"
#include "cloud/form.hpp"
#include "account/sign_in.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/fake_platform.hpp"
#include "account/session.hpp"
#include "model/app_state.hpp"
#include "support/sign_in_port.hpp"
#include "support/stand_in_servers.hpp"

namespace zivq {
namespace {

using zivq::testing::Answer;
using zivq::testing::CloudApi;
using zivq::testing::FakeApp;
using zivq::testing::FakeServices;
using zivq::testing::SignInService;

// Client id the flow must send in the authorization address, also given to the app's endpoints.
constexpr const char* kClientId = "zivqtestclient000000000001";
// The listener's port; the expected redirect address in the first test encodes this port.
constexpr std::uint16_t kPort = 47821;
// The exact reply the listener gives any request it does not take as the callback; tests compare
// whole replies against it byte for byte.
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kGoodTokens =
    R"({"access_token":"at","id_token":"x.eyJlbWFpbCI6ImFAYi5jIn0.y","refresh_token":"rt","expires_in":3600})";

// Builds an IPv4 loopback address for the given port, with port and address in network byte order
// as bind and connect need.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Sends raw bytes to the listener and reads the reply until the peer closes.
// `finish_sending` shuts down our side after sending, so an empty send is an
// empty request; without it the connection stays open and idle.
std::string raw_exchange(const std::string& bytes, bool finish_sending = false) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback(kPort);
    // A refused connection gives a marker text instead of a reply, which the cancel test uses to
    // show the listener is closed.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "<no connection>";
    }
    // The 20-second receive timeout bounds the read loop when the listener neither answers nor
    // closes; recv then fails and the loop ends with whatever arrived.
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // MSG_NOSIGNAL keeps a reset peer from raising SIGPIPE in the test process; a send error is
    // ignored because the reply, possibly empty, is what tests check.
    if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (finish_sending) ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    // Reads until recv returns 0 on the peer's close, or -1 on error or timeout.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return reply;
}

// A minimal GET with a Host header; most callers ignore the reply and use it only to end or probe
// the flow.
std::string get(const std::string& target) { return raw_exchange("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"); }

// A browser's visit: follows the service's redirect to the listener.
std::string browse(const std::string& url) {
    std::string page;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Following redirects carries the request from the service's authorize page on to the
    // listener's callback, so the returned text is the listener's page.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Bypasses any proxy set in the environment so loopback requests go direct.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // No signals from curl, since the call runs on the browser thread of a multithreaded test.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The unary plus turns the capture-less lambda into a plain function pointer, which curl's
    // variadic setopt needs; it appends each chunk and reports every byte as consumed.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page);
    // The result code is not checked: a failed transfer leaves the page empty or partial, which
    // the callers' text searches then reject.
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return page;
}

// Returns everything after the first blank line, or an empty string when the reply has no end of
// headers.
std::string body_of(const std::string& reply) {
    auto split = reply.find("\r\n\r\n");
    return split == std::string::npos ? "" : reply.substr(split + 4);
}

// A success page must start with a 200 status line, declare a 213-byte body, carry exactly 213
// bytes after the headers and contain the success sentence.
bool is_success_page(const std::string& reply) {
    return reply.starts_with("HTTP/1.1 200 OK\r\n") && reply.find("Content-Length: 213\r\n") != std::string::npos &&
           body_of(reply).size() == 213 && body_of(reply).find("You're signed in") != std::string::npos;
}

// A failure page must also be a 200, with a declared and actual body of 206 bytes holding the
// failure sentence.
bool is_failure_page(const std::string& reply) {
    return reply.starts_with("HTTP/1.1 200 OK\r\n") && reply.find("Content-Length: 206\r\n") != std::string::npos &&
           body_of(reply).size() == 206 && body_of(reply).find("Sign-in did not finish") != std::string::npos;
}

// Holds one sign-in run's services, fakes and application, plus the browser thread and the
// handshake that lets run_flow and that thread learn when the flow ended.
class SignInTest : public ::testing::Test {
protected:
    // Declared first, so it is constructed before and destroyed after every other member.
    zivq::testing::SignInPortTurn turn;
    CloudApi api;  // outlives the service, which hands it the tokens it issues
    // Kept across fresh_app calls, so answers and flags set in one case of a loop persist until a
    // test resets them.
    SignInService service{kClientId};
    FakeServices fakes;
    std::shared_ptr<FakeApp> app = FakeApp::create();
    // Recreated by fresh_app; the flow reads and updates it, and the browser thread may set its
    // cancel flag.
    std::shared_ptr<AppState> state;

    // What the browser does with the authorization address, on its own thread.
    std::function<void(const std::string& url)> browser;
    // Started by the URL opener; it must be joined before it is reassigned or destroyed, since a
    // joinable std::thread terminates the program in either case.
    std::thread browser_thread;
    std::mutex flow_mutex;
    std::condition_variable flow_changed;
    // Guarded by flow_mutex; run_flow sets it after sign_in_flow returns, and the browser thread's
    // wait reads it.
    bool flow_ended = false;

    void SetUp() override {
        service.set_token_listener([this](const std::string& token) { api.accept_token(token); });
        fresh_app();
    }

    void TearDown() override {
        // A test that failed before run_flow could join still leaves no joinable thread behind.
        if (browser_thread.joinable()) browser_thread.join();
    }

    // A new application with new platform fakes, for one more run in a test.
    void fresh_app() {
        fakes = FakeServices{};
        app = FakeApp::create();
        state = std::make_shared<AppState>(Store{}, true, fakes.services(),
                                           Endpoints{service.base_url(), kClientId, api.base_url(), ""});
        app->manage(state);
        // Opening the authorization address starts the browser script on its own thread, so
        // sign_in_flow can keep listening on the calling thread while the script connects.
        app->on_open_url = [this](const std::string& url) {
            browser_thread = std::thread([this, url] {
                if (browser) browser(url);
                // A flow that is still waiting after the script would hang the test: cancel it.
                std::unique_lock lock(flow_mutex);
                // The predicate is checked under the lock, so a notify sent before the wait starts
                // is not lost; after 30 seconds without the flow ending, the run is cancelled
                // rather than left blocking run_flow.
                if (!flow_changed.wait_for(lock, std::chrono::seconds(30), [this] { return flow_ended; })) {
                    state->sign_in_cancelled = true;
                }
            });
        };
    }

    // Runs the flow as the sign_in command starts it, until it ends.
    void run_flow() {
        {
            std::lock_guard lock(flow_mutex);
            // Reset before the flow so a value left by an earlier run in the same test cannot end
            // the browser thread's wait early.
            flow_ended = false;
        }
        // Sets the flags the sign_in command would set before calling the flow.
        state->signing_in = true;
        state->sign_in_cancelled = false;
        // Blocks until the flow ends by success, failure or cancel.
        sign_in_flow(app);
        {
            std::lock_guard lock(flow_mutex);
            flow_ended = true;
        }
        // Notifies after releasing the lock; the browser thread then sees flow_ended and returns
        // without cancelling.
        flow_changed.notify_all();
        // Joining here means the next fresh_app or run_flow never finds a joinable browser thread.
        if (browser_thread.joinable()) browser_thread.join();
    }

    static std::string state_of(const std::string& url) {
        // Takes the query after the first '?'; with no '?' find returns npos, npos + 1 wraps to 0
        // and the whole URL is searched. A missing state gives an empty string.
        return cloud::query_value(url.substr(url.find('?') + 1), "state").value_or("");
    }

    nlohmann::json last_account() {
        auto emitted = app->emitted();
        // Null json when the flow emitted nothing; otherwise the last event must be a state
        // change, and its payload's account object is returned.
        if (emitted.empty()) return nullptr;
        EXPECT_EQ(emitted.back().event, "state-changed");
        return nlohmann::json::parse(emitted.back().payload)["account"];
    }

    // The flow ended with this problem text, signed out, and said so.
    void expect_failed_with(const nlohmann::json& problem) {
        EXPECT_FALSE(state->signing_in);
        auto account = last_account();
        EXPECT_EQ(account["state"], "signedOut");
        EXPECT_EQ(account["problem"], problem);
        // Neither the in-memory session nor the stored session secret may survive a failed run.
        EXPECT_FALSE(state->account.lock()->has_value());
        EXPECT_FALSE(fakes.secrets->item("app.zivq.colorzivq", "session").has_value());
    }
};

TEST_F(SignInTest, BrowserRoundTripSignsInAndUploadsWaitingPicks) {
    // One pick waiting to be uploaded, so a successful sign-in can be seen sending it to the cloud
    // API.
    state->store.lock()->history.push_back(Entry{1, {10, 20, 30}, 1'700'000'000'000, "uid-1", false});
    std::string page;
    browser = [&page](const std::string& url) { page = browse(url); };
    run_flow();

    // The authorization address: seven pairs in order, state and verifier from
    // two UUIDs each, the verifier's first.
    testing::FakeRandom replay;
    // A fresh FakeRandom is expected to yield the same numbers the flow drew, so these four UUIDs
    // rebuild its verifier and its state.
    std::string made[4];
    for (auto& text : made) text = uuid_simple(*random_uuid(replay));
    std::string verifier = made[0] + made[1];
    std::string expected_state = made[2] + made[3];
    ASSERT_EQ(app->opened().size(), 1u);
    // The redirect address is percent-encoded and the scope uses + for its space; the challenge is
    // the S256 transform of the rebuilt verifier.
    EXPECT_EQ(app->opened()[0], service.base_url() + "/oauth2/authorize?response_type=code&client_id=" + kClientId +
                                    "&redirect_uri=http%3A%2F%2Flocalhost%3A47821%2Fcallback&scope=openid+email"
                                    "&state=" + expected_state +
                                    "&code_challenge=" + SignInService::s256_challenge(verifier) +
                                    "&code_challenge_method=S256");
    EXPECT_NE(page.find("You're signed in"), std::string::npos) << page;

    // The service checked the verifier against the challenge and issued tokens.
    ASSERT_EQ(service.issued_refresh_tokens().size(), 1u);
    // The refresh token is what lands in the password store under the session item.
    EXPECT_EQ(fakes.secrets->item("app.zivq.colorzivq", "session"), service.issued_refresh_tokens()[0]);
    {
        auto session = state->account.lock();
        ASSERT_TRUE(session->has_value());
        EXPECT_EQ((*session)->access_token, service.issued_access_tokens()[0]);
        EXPECT_EQ((*session)->email, "user@example.com");
    }
    EXPECT_FALSE(state->signing_in);

    // The first event already shows the account signed in; the upload follows.
    auto emitted = app->emitted();
    ASSERT_FALSE(emitted.empty());
    // The front event, not only the last, must already be signed in, because the upload that
    // follows emits further events.
    auto first = nlohmann::json::parse(emitted.front().payload)["account"];
    EXPECT_EQ(first["state"], "signedIn");
    ASSERT_EQ(api.received_colors().size(), 1u);
    EXPECT_EQ(api.received_colors()[0]["id"], "uid-1");
    EXPECT_EQ(last_account()["problem"], nullptr);
}

TEST_F(SignInTest, RequestsThatAreNotTheCallbackGetNotFoundAndWaitingGoesOn) {
    std::vector<std::pair<std::string, std::string>> replies;  // request, reply
    // The script ends with an error callback carrying the right state, which ends the flow with
    // its error text as the problem.
    browser = [&replies](const std::string& url) {
        const std::string right = state_of(url);
        std::string upper = right;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Each request differs from an accepted callback in one detail of state, key, method,
        // target or leading bytes, and none of them may end the wait.
        const std::string requests[] = {
            "GET /callback?state=wrong&code=abc HTTP/1.1\r\n\r\n",
            "GET /callback?state=" + upper + "&code=abc HTTP/1.1\r\n\r\n",
            "GET /callback?code=abc HTTP/1.1\r\n\r\n",
            "GET /callback?state=wrong&state=" + right + "&code=abc HTTP/1.1\r\n\r\n",
            "GET /callback?State=" + right + "&code=abc HTTP/1.1\r\n\r\n",
            "POST /callback?state=" + right + "&code=abc HTTP/1.1\r\n\r\n",
            "get /callback?state=" + right + "&code=abc HTTP/1.1\r\n\r\n",
            "GET\r\n\r\n",
            "GET http://localhost:47821/callback?state=" + right + "&code=abc HTTP/1.1\r\n\r\n",
            "GET /callback/?state=" + right + "&code=abc HTTP/1.1\r\n\r\n",
            "GET /Callback?state=" + right + "&code=abc HTTP/1.1\r\n\r\n",
            "GET /%63allback?state=" + right + "&code=abc HTTP/1.1\r\n\r\n",
            "GET /callback%2F?state=" + right + "&code=abc HTTP/1.1\r\n\r\n",
            "GET /other?state=" + right + "&code=abc HTTP/1.1\r\n\r\n",
            "GET /callback/..?state=" + right + "&code=abc HTTP/1.1\r\n\r\n",
            "GET /callback#?state=" + right + "&code=abc HTTP/1.1\r\n\r\n",
            "\r\nGET /callback?state=" + right + "&code=abc HTTP/1.1\r\n\r\n",
            // A raw NUL does not end the state: it is part of its value.
            "GET /callback?code=abc&state=" + right + std::string(1, '\0') + "junk HTTP/1.1\r\n\r\n",
        };
        for (const auto& request : requests) replies.emplace_back(request, raw_exchange(request));
        // An empty request: our side is shut down at once, so the listener sees the connection end
        // with nothing read.
        replies.emplace_back("(nothing)", raw_exchange("", true));
        // A request cut at 8192 bytes inside the state value.
        std::string cut = "GET /callback?code=abc&state=" + right + " HTTP/1.1\r\n";
        // The cut string holds 40 bytes plus the state, so the 'p' run is 8162 minus the state's
        // length. The state value therefore ends at byte 8194, and the first 8192 bytes hold all
        // but its last two characters, which no longer matches.
        std::string padded = "GET /callback?code=abc&" + std::string(8192 - cut.size() + 10, 'p') + "=1&state=" + right +
                             " HTTP/1.1\r\n\r\n";
        replies.emplace_back("(cut state)", raw_exchange(padded));
        get("/callback?state=" + right + "&error=finished");
    };
    run_flow();

    for (const auto& [request, reply] : replies) {
        if (request == "(cut state)") {
            // The unread rest of the request may reset the connection before the reply arrives.
            EXPECT_TRUE(reply.empty() || reply == kNotFound) << reply;
        } else {
            EXPECT_EQ(reply, kNotFound) << request;
        }
    }
    // Only the final error callback ended the flow, so its error text is the problem.
    expect_failed_with("finished");
}

TEST_F(SignInTest, TheCallbackDecidesTheOutcome) {
    struct Case {
        std::string name;
        // The request line's target and separators, given the flow's state.
        std::function<std::string(const std::string& state)> request;
        bool success_page;
        nlohmann::json problem;       // when the flow fails
        std::string exchanged_code;   // when it reaches the exchange
    };
    // Wraps a target in a full request line and Host header; cases that test separators build
    // their bytes by hand.
    auto line = [](std::string target) { return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; };
    // In these cases an error pair, even empty or without '=', beats a present code. A present
    // description, even an empty one, becomes the problem text instead of the error. Only the
    // first code pair counts, a fragment ends the query, and malformed percent escapes stay as
    // written while valid ones decode.
    const Case cases[] = {
        {"access denied", [&](auto s) { return line("/callback?state=" + s + "&error=access_denied"); }, false,
         "access_denied", ""},
        {"description before error",
         [&](auto s) { return line("/callback?error=x&error_description=User+cancelled&state=" + s); }, false,
         "User cancelled", ""},
        {"empty description", [&](auto s) { return line("/callback?state=" + s + "&error_description=&error=x&code=abc"); },
         false, "", ""},
        {"empty error", [&](auto s) { return line("/callback?state=" + s + "&error&code=abc"); }, false, "", ""},
        {"empty code", [&](auto s) { return line("/callback?state=" + s + "&code="); }, false,
         "The sign-in page did not send a code. Please try again.", ""},
        {"no code", [&](auto s) { return line("/callback?state=" + s); }, false,
         "The sign-in page did not send a code. Please try again.", ""},
        {"code first", [&](auto s) { return line("/callback?code=abc&state=" + s); }, true, nullptr, "abc"},
        {"decoded code", [&](auto s) { return line("/callback?state=" + s + "&code=a%2Bb+c"); }, true, nullptr, "a+b c"},
        {"later code pairs ignored", [&](auto s) { return line("/callback?state=" + s + "&code=one&code=two"); }, true,
         nullptr, "one"},
        {"no-break space separates",
         [&](auto s) { return "GET\xC2\xA0/callback?state=" + s + "&code=nbsp\tHTTP/1.1\r\n\r\n"; }, true, nullptr,
         "nbsp"},
        {"no line feed", [&](auto s) { return "GET /callback?state=" + s + "&code=bare"; }, true, nullptr, "bare"},
        {"dot segments", [&](auto s) { return line("/x/./../callback?state=" + s + "&code=dots"); }, true, nullptr,
         "dots"},
        {"escaped dot segments", [&](auto s) { return line("/x/%2E%2e/%2e/callback?state=" + s + "&code=escaped"); },
         true, nullptr, "escaped"},
        {"backslash", [&](auto s) { return line("\\callback?state=" + s + "&code=slash"); }, true, nullptr, "slash"},
        {"fragment", [&](auto s) { return line("/callback?state=" + s + "&code=frag#x&code=no"); }, true, nullptr,
         "frag"},
        {"percent kept", [&](auto s) { return line("/callback?state=" + s + "&code=100%25%zz"); }, true, nullptr,
         "100%%zz"},
        {"raw NUL inside the code",
         [&](auto s) { return line("/callback?state=" + s + "&code=a" + std::string(1, '\0') + "b"); }, true, nullptr,
         std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh app and fakes; the service is shared, so its answer and request
        // log are reset below.
        fresh_app();
        // The service rejects every code, so a reached exchange ends the flow with its sentence.
        service.set_answer("POST", "/oauth2/token", Answer{400, R"({"error":"invalid_grant"})", "application/json", {}, {}});
        service.clear_requests();
        std::string reply;
        browser = [&](const std::string& url) { reply = raw_exchange(c.request(state_of(url))); };
        run_flow();

        // The page depends only on the callback: a callback that reaches the exchange gets the
        // success page even though the exchange then fails.
        EXPECT_TRUE(c.success_page ? is_success_page(reply) : is_failure_page(reply)) << reply;
        auto exchanges = service.requests("POST", "/oauth2/token");
        // An empty expected code marks a case that must fail before any token request.
        if (c.exchanged_code.empty()) {
            EXPECT_TRUE(exchanges.empty());
            expect_failed_with(c.problem);
        } else {
            ASSERT_EQ(exchanges.size(), 1u);
            // The code the flow sent must equal the callback's decoded code byte for byte, NUL
            // included.
            EXPECT_EQ(exchanges[0].form_value("code"), c.exchanged_code);
            expect_failed_with("The sign-in was not accepted. Please try again.");
        }
    }
}

TEST_F(SignInTest, CodeCutAtTheReadLimitIsExchangedShortened) {
    // Any rejected exchange will do; only the code the request carried matters.
    service.set_answer("POST", "/oauth2/token", Answer{400, "{}", "application/json", {}, {}});
    std::size_t code_length = 0;
    browser = [&code_length](const std::string& url) {
        std::string head = "GET /callback?state=" + state_of(url) + "&code=";
        // The first 8192 bytes end inside the code: with a 100-byte head, 8092 of the 10,000 'c's
        // fit, and that shorter code is what gets exchanged.
        code_length = 8192 - head.size();
        raw_exchange(head + std::string(10'000, 'c') + " HTTP/1.1\r\n\r\n");
    };
    run_flow();
    auto exchanges = service.requests("POST", "/oauth2/token");
    // On failure the last account view is printed to show how the flow ended.
    ASSERT_EQ(exchanges.size(), 1u) << last_account().dump();
    EXPECT_EQ(exchanges[0].form_value("code"), std::string(code_length, 'c'));
}

TEST_F(SignInTest, IdleConnectionGetsNotFoundAfterTheReceiveTimeout) {
    std::string idle_reply;
    browser = [&idle_reply](const std::string& url) {
        // With no shutdown the connection stays idle; the listener must answer it with a 404 and
        // close before this helper's own 20-second timeout for the reply to match.
        idle_reply = raw_exchange("");  // connects and sends nothing
        get("/callback?state=" + state_of(url) + "&error=after_idle");
    };
    run_flow();
    EXPECT_EQ(idle_reply, kNotFound);
    // The callback sent after the idle connection still ended the flow, so the idle one did not.
    expect_failed_with("after_idle");
}

TEST_F(SignInTest, ExchangeFailuresAfterTheSuccessPage) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string problem;
    };
    // Each case makes the exchange, or the saving of its result, fail after the callback. A 401
    // counts as not accepted, while a 503 and a 200 without tokens both count as unreachable.
    const Case cases[] = {
        {"rejected", [&] { service.set_answer("POST", "/oauth2/token", Answer{401, "{}", "application/json", {}, {}}); },
         "The sign-in was not accepted. Please try again."},
        {"unreachable", [&] { service.set_answer("POST", "/oauth2/token", Answer{503, "{}", "application/json", {}, {}}); },
         "Could not reach ZIVQ to finish signing in."},
        {"not tokens", [&] { service.set_answer("POST", "/oauth2/token", Answer{200, "{}", "application/json", {}, {}}); },
         "Could not reach ZIVQ to finish signing in."},
        {"no refresh token", [&] { service.set_issues_refresh_token(false); }, "Sign-in did not return a session."},
        {"password store fails", [&] { fakes.secrets->write_error = "collection is locked"; },
         "Could not save the session in your system's password store."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_app();
        // The service is shared by all cases, so answers and refresh-token issuing set by an
        // earlier case are undone first.
        service.reset_answers();
        service.set_issues_refresh_token(true);
        c.arrange();
        std::string reply;
        // A real round trip, so that the code is one the service issued.
        browser = [&reply](const std::string& url) { reply = browse(url); };
        run_flow();
        // The browser already saw the success page, which is sent before the exchange result is
        // known.
        EXPECT_NE(reply.find("You're signed in"), std::string::npos) << reply;
        expect_failed_with(c.problem);
    }
}

// Listens on the sign-in port as another program would; -1 when it cannot.
int listen_on_sign_in_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    auto address = loopback(kPort);
    // On failure the socket is closed and -1 returned, so callers only need to close non-negative
    // results.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(SignInTest, PortInUseEndsAtOnceWithoutBrowser) {
    // The port is held for the whole run and released only after the flow returns.
    int other = listen_on_sign_in_port();
    ASSERT_GE(other, 0);
    run_flow();
    ::close(other);
    EXPECT_TRUE(app->opened().empty());
    // A single view is emitted and no browser is opened: the flow stops at the failed bind.
    EXPECT_EQ(app->emit_count(), 1u);
    expect_failed_with("Could not start sign-in: another program is using the port Color ZIVQ needs.");
}

TEST_F(SignInTest, BrowserThatCannotOpenEndsTheRunAndFreesThePort) {
    // The opener records the attempt and then fails with this text.
    app->opener_error = "no handler for https";
    run_flow();
    EXPECT_EQ(app->opened().size(), 1u);
    expect_failed_with("Could not open your browser.");
    // The listener is gone: the port can be taken again.
    int probe = listen_on_sign_in_port();
    EXPECT_GE(probe, 0);
    if (probe >= 0) ::close(probe);
}

TEST_F(SignInTest, RandomSourceFailureEndsBeforeTheListener) {
    // With the random source failing, no state or verifier can be made, so the flow ends before
    // listening or opening a browser.
    fakes.random->failing = true;
    run_flow();
    EXPECT_TRUE(app->opened().empty());
    expect_failed_with("Could not start sign-in: the system gave no random numbers.");
}

TEST_F(SignInTest, CancelWhileWaitingClearsTheProblemSoon) {
    // An older problem that a cancel must clear rather than keep.
    set_problem(*state, "an older problem");
    std::chrono::steady_clock::time_point cancelled_at;
    browser = [this, &cancelled_at](const std::string&) {
        // The cancel arrives while the flow waits on its listener.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelled_at = std::chrono::steady_clock::now();
        state->sign_in_cancelled = true;
    };
    run_flow();
    auto ended_at = std::chrono::steady_clock::now();
    // A cancel ends signed out with a null problem, not with a failure sentence.
    expect_failed_with(nullptr);
    // A behaviour, not a benchmark: the wait notices the cancel between passes.
    EXPECT_LT(ended_at - cancelled_at, std::chrono::seconds(3));
    // The listener is closed after a cancel, so connecting is refused.
    EXPECT_EQ(raw_exchange("GET / HTTP/1.1\r\n\r\n"), "<no connection>");
}

TEST_F(SignInTest, CancelAfterTheCodeStillClearsTheProblemWhenTheExchangeFails) {
    // A 503 that arrives after 500 ms keeps the exchange in progress while the script cancels.
    service.set_answer("POST", "/oauth2/token",
                       Answer{503, "{}", "application/json", {}, std::chrono::milliseconds(500)});
    browser = [this](const std::string& url) {
        get("/callback?state=" + state_of(url) + "&code=abc");
        state->sign_in_cancelled = true;  // while the exchange is under way
    };
    run_flow();
    // The exchange was sent once, and its failure then reported nothing because the user had
    // cancelled.
    EXPECT_EQ(service.requests("POST", "/oauth2/token").size(), 1u);
    expect_failed_with(nullptr);
}

TEST_F(SignInTest, WaitEndsOnlyWhenTheClockIsPastTheDeadline) {
    struct Case {
        std::int64_t advance_seconds;
        nlohmann::json problem;
    };
    // The flow's wait lasts 300 seconds on the monotonic clock. Advancing exactly 300 keeps it
    // waiting, so the later error callback ends it; 301 is past the deadline and ends it with the
    // time-out sentence.
    for (auto c : {Case{300, "still waiting"}, Case{301, "Sign-in took too long. Please try again."}}) {
        fresh_app();
        browser = [this, c](const std::string& url) {
            get("/not-yet");  // answered once the flow waits, so its deadline is set
            fakes.clock->advance_monotonic(c.advance_seconds);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));  // a few passes of the wait
            get("/callback?state=" + state_of(url) + "&error=still+waiting");
        };
        run_flow();
        expect_failed_with(c.problem);
    }
}

}  // namespace
}  // namespace zivq
