#pragma once
// Local stand-ins for the sign-in service and the cloud API, on 127.0.0.1.
// Each records every request it gets and can be told to answer an endpoint
// with a chosen status, body, headers and delay instead of its own logic.
// All members may be called from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace zivq::testing {

struct RecordedRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // as sent: path and query
    std::vector<std::pair<std::string, std::string>> headers;  // sorted by name
    std::string body;

    // The first header of that name (names compared without case), or nothing.
    std::optional<std::string> header(std::string_view name) const;
    // The decoded value of the first pair of that name in an
    // application/x-www-form-urlencoded body, or nothing.
    std::optional<std::string> form_value(std::string_view name) const;
    // The same for the query of the target.
    std::optional<std::string> query_value(std::string_view name) const;
};

struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. Location
    std::chrono::milliseconds delay{0};  // waited before answering
};

// One HTTP server on 127.0.0.1 with routes that a service class fills in.
class StandInServer {
public:
    using Handler = std::function<Answer(const RecordedRequest&)>;
    using Observer = std::function<void(const RecordedRequest&)>;

    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;
    virtual ~StandInServer();

    // The bound port; 0 when the port could not be bound.
    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;

    // Every later request to the endpoint gets `answer` instead of the service's own.
    void set_answer(const std::string& method, const std::string& path, Answer answer);
    // The next request to the endpoint gets `answer`; queued answers are used
    // in order, before any set answer.
    void queue_answer(const std::string& method, const std::string& path, Answer answer);
    // The service's own answer for the endpoint comes after `delay`.
    void set_delay(const std::string& method, const std::string& path, std::chrono::milliseconds delay);
    // Back to the service's own answers without delay.
    void reset_answers();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;
    void clear_requests();
    // Called with every request as it arrives (before it is answered).
    void set_observer(Observer observer);

    // Stops serving; waits for the requests being answered. Idempotent.
    void stop();

protected:
    StandInServer() = default;
    // Binds 127.0.0.1:`port` (0: the system chooses) and starts serving.
    void start(int port);
    // Registers the service's own logic for an endpoint.
    void route(const std::string& method, const std::string& path, Handler handler);

private:
    using Endpoint = std::pair<std::string, std::string>;  // method, path
    Answer dispatch(const RecordedRequest& request);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stopping_changed_;
    bool stopping_ = false;
    std::map<Endpoint, Handler> routes_;
    std::map<Endpoint, Answer> set_answers_;
    std::map<Endpoint, std::deque<Answer>> queued_answers_;
    std::map<Endpoint, std::chrono::milliseconds> delays_;
    std::vector<RecordedRequest> requests_;
    Observer observer_;
};

// The OAuth 2.0 sign-in service: authorization code with PKCE (S256),
// refresh, revocation.
//   GET  /oauth2/authorize  302 to redirect_uri with code and state
//   POST /oauth2/token      authorization_code or refresh_token grant
//   POST /oauth2/revoke     always 200
class SignInService final : public StandInServer {
public:
    explicit SignInService(std::string client_id, int port = 0);
    ~SignInService() override;

    // The e-mail carried in issued ID tokens; nothing: ID tokens without one.
    void set_email(std::optional<std::string> email);
    void set_expires_in(std::uint64_t seconds);
    // Whether token answers carry a refresh token (default yes).
    void set_issues_refresh_token(bool issues);
    // A refresh token the service accepts, as if issued earlier.
    void add_refresh_token(const std::string& token);
    // Called with every access token issued (e.g. to let a CloudApi accept it);
    // whatever it refers to must outlive this service.
    void set_token_listener(std::function<void(const std::string&)> listener);

    bool revoked(const std::string& refresh_token) const;
    std::vector<std::string> issued_access_tokens() const;
    std::vector<std::string> issued_refresh_tokens() const;

    // base64url without padding of SHA-256 of `verifier`: the S256 challenge.
    static std::string s256_challenge(std::string_view verifier);
    // An ID token "header.payload.signature" whose payload is `claims`.
    static std::string make_id_token(const nlohmann::json& claims);

private:
    struct Grant {
        std::string redirect_uri;
        std::string challenge;
    };
    Answer authorize(const RecordedRequest& request);
    Answer token(const RecordedRequest& request);
    Answer revoke(const RecordedRequest& request);
    // Issues a new token answer and names its access token; call with mutex_ held.
    Answer issue_tokens_locked(std::string& access_token);

    const std::string client_id_;
    mutable std::mutex mutex_;
    std::optional<std::string> email_ = "user@example.com";
    std::uint64_t expires_in_ = 3600;
    bool issues_refresh_token_ = true;
    std::uint64_t counter_ = 0;
    std::map<std::string, Grant> open_codes_;
    std::set<std::string> valid_refresh_tokens_;
    std::set<std::string> revoked_;
    std::vector<std::string> access_tokens_;
    std::vector<std::string> refresh_tokens_;
    std::function<void(const std::string&)> token_listener_;
};

// The cloud API: POST /colors with a bearer token the API accepts and a body
// {"colors":[...]} gets 200; an unknown token 401; a body that is not such
// an object 400.
class CloudApi final : public StandInServer {
public:
    explicit CloudApi(int port = 0);
    ~CloudApi() override;

    void accept_token(const std::string& token);
    // Every colour object of every accepted upload, in arrival order.
    std::vector<nlohmann::json> received_colors() const;

private:
    Answer colors(const RecordedRequest& request);

    mutable std::mutex mutex_;
    std::set<std::string> tokens_;
    std::vector<nlohmann::json> colors_;
};

}  // namespace zivq::testing
