#include "support/stand_in_servers.hpp"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <strings.h>

// ThreadSanitizer: libcpp-httplib is not instrumented, so the hand-over of
// data between its worker threads is partly invisible and the memcpy/memcmp
// calls it makes on that data are reported as races. Those calls are not
// checked; everything of ours that runs in its threads still is.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so.0.11\n"; }

namespace zivq::testing {
namespace {

// httplib adds these to every request it hands to a handler; they were not sent.
bool added_by_httplib(const std::string& name) {
    // Names are compared without case, so a sent header with one of these names in any case is
    // dropped too.
    for (const char* added : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
        if (strcasecmp(name.c_str(), added) == 0) return true;
    }
    return false;
}

// The stand-ins decode and encode forms on their own instead of using the
// program's codec: as the program's peer they must not share its faults.
int hex_value(char c) {
    // Gives the value of one hexadecimal digit of either case, or -1 so that percent_decode can
    // leave a malformed escape as it is.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes form text: '+' becomes a space and %XX becomes a byte, e.g. "a%2Fb+c" gives "a/b c". A
// '%' not followed by two hex digits, as in "50%" or "%4G", is copied literally.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Keeps letters, digits and - . _ * and writes every other byte as %XX in upper-case hex, so a
// space becomes %20, never '+'. For example, "code-1" stays as it is.
std::string percent_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High nibble first, then the low one. Iterating as unsigned char keeps c >> 4 within
            // 0..15 for bytes over 0x7F.
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    return out;
}

// The first pair named `name` of "a=b&c=d" text, decoded.
std::optional<std::string> pair_value(std::string_view pairs, std::string_view name) {
    // Walks the '&'-separated pieces. Empty pieces, such as the middle of "a=1&&b=2", are skipped,
    // and keys are decoded before they are compared. A piece with no '=' yields an empty value
    // rather than nothing.
    while (!pairs.empty()) {
        auto amp = pairs.find('&');
        auto piece = pairs.substr(0, amp);
        pairs = amp == std::string_view::npos ? std::string_view() : pairs.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        auto key = percent_decode(piece.substr(0, eq));
        if (key != name) continue;
        return eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1));
    }
    return std::nullopt;
}

std::string base64url(const unsigned char* data, std::size_t size) {
    // EVP_EncodeBlock writes 4 characters per started 3-byte group, plus a NUL, hence the extra
    // byte. For a 32-byte digest that is 44 + 1, and written is 44.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

// Empty headers and zero delay, so dispatch answers it at once.
Answer json_answer(int status, const nlohmann::json& body) { return Answer{status, body.dump(), "application/json", {}, {}}; }

// OAuth error bodies carry only the code, e.g. {"error":"invalid_grant"}.
Answer oauth_error(int status, const std::string& code) { return json_answer(status, {{"error", code}}); }

}  // namespace

// RecordedRequest

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // Sizes are compared first, so strncasecmp over name.size() bytes cannot match a longer key by
    // its prefix, e.g. "Content" against "Content-Type".
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::form_value(std::string_view name) const {
    // The raw body is read as form pairs whatever its Content-Type; token() checks the type
    // separately.
    return pair_value(body, name);
}

std::optional<std::string> RecordedRequest::query_value(std::string_view name) const {
    // Everything after the first '?' is the query; a target without one has no values at all.
    auto question = target.find('?');
    if (question == std::string::npos) return std::nullopt;
    return pair_value(std::string_view(target).substr(question + 1), name);
}

// StandInServer

StandInServer::~StandInServer() { stop(); }

void StandInServer::start(int port) {
    server_ = std::make_unique<httplib::Server>();
    // Shared by every method: it copies the request without the headers httplib adds, lets
    // dispatch() pick the answer, and writes that answer back with its own Content-Type.
    auto handle = [this](const httplib::Request& in, httplib::Response& out, std::string body) {
        RecordedRequest request{in.method, in.path, in.target, {}, std::move(body)};
        for (const auto& [name, value] : in.headers) {
            if (!added_by_httplib(name)) request.headers.emplace_back(name, value);
        }
        Answer answer = dispatch(request);
        out.status = answer.status;
        for (const auto& [name, value] : answer.headers) out.set_header(name, value);
        out.set_content(answer.body, answer.content_type);
    };
    // For GET, OPTIONS and DELETE, any body is the one httplib has already read into in.body.
    auto without_body = [handle](const httplib::Request& in, httplib::Response& out) { handle(in, out, in.body); };
    // Bodies are read here rather than by httplib, which refuses form bodies
    // over 8 KiB.
    auto with_body = [handle](const httplib::Request& in, httplib::Response& out,
                              const httplib::ContentReader& read) {
        std::string body;
        // Appends each chunk and returns true, so httplib keeps reading until the body ends.
        read([&body](const char* data, std::size_t size) {
            body.append(data, size);
            return true;
        });
        handle(in, out, std::move(body));
    };
    // Every path of each method goes to the same lambdas. dispatch() routes by exact method and
    // path, and anything unrouted gets 404 there.
    server_->Get(".*", without_body);
    server_->Options(".*", without_body);
    server_->Delete(".*", without_body);
    server_->Post(".*", with_body);
    server_->Put(".*", with_body);
    server_->Patch(".*", with_body);

    // On any failure port_ ends at 0 and no thread starts. That is what port() reports, and what
    // lets stop() return early.
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : 0;
    }
    if (port_ <= 0) {
        port_ = 0;
        return;
    }
    // The thread captures this, so stop() must join it before the object and server_ go away.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

void StandInServer::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that a dispatch() waiting out a delay sees it and returns at once,
        // instead of holding up server_->stop().
        stopping_ = true;
    }
    stopping_changed_.notify_all();
    // A server that never bound has no thread, and a second stop() finds the thread already
    // joined.
    if (!thread_.joinable()) return;
    // stop() only reaches a server that has entered its accept loop.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
    thread_.join();
}

std::string StandInServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// A later route for the same method and path replaces the earlier handler.
void StandInServer::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = std::move(handler);
}

void StandInServer::set_answer(const std::string& method, const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    set_answers_[{method, path}] = std::move(answer);
}

void StandInServer::queue_answer(const std::string& method, const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    queued_answers_[{method, path}].push_back(std::move(answer));
}

void StandInServer::set_delay(const std::string& method, const std::string& path,
                              std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delays_[{method, path}] = delay;
}

// Routes and recorded requests stay; only answers, queues and delays are dropped.
void StandInServer::reset_answers() {
    std::lock_guard lock(mutex_);
    set_answers_.clear();
    queued_answers_.clear();
    delays_.clear();
}

// Returns a copy, so callers can read it while new requests keep arriving.
std::vector<RecordedRequest> StandInServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> StandInServer::requests(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> matching;
    for (const auto& request : requests_) {
        if (request.method == method && request.path == path) matching.push_back(request);
    }
    return matching;
}

void StandInServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void StandInServer::set_observer(Observer observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

// Picks in order: the front of the endpoint's queue, then its set answer, then its route. The
// delay comes from the chosen answer or, for a route, from set_delay.
Answer StandInServer::dispatch(const RecordedRequest& request) {
    Endpoint endpoint{request.method, request.path};
    std::optional<Answer> chosen;
    Handler handler;
    Observer observer;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        // Recorded before answering, so a request counts even while its answer is delayed.
        requests_.push_back(request);
        // Observer and handler are copied out so they run without mutex_ held, and can call
        // requests() or other locking members without deadlock.
        observer = observer_;
        if (auto queued = queued_answers_.find(endpoint); queued != queued_answers_.end() && !queued->second.empty()) {
            chosen = std::move(queued->second.front());
            queued->second.pop_front();
        } else if (auto set = set_answers_.find(endpoint); set != set_answers_.end()) {
            chosen = set->second;
        } else {
            if (auto route = routes_.find(endpoint); route != routes_.end()) handler = route->second;
            if (auto found = delays_.find(endpoint); found != delays_.end()) delay = found->second;
        }
        // An override's own delay wins, so set_delay never applies to queued or set answers.
        if (chosen) delay = chosen->delay;
    }
    if (observer) observer(request);
    if (delay.count() > 0) {
        std::unique_lock lock(mutex_);
        // Waits out the delay unless stop() sets stopping_ first; either way the answer is still
        // returned.
        stopping_changed_.wait_for(lock, delay, [this] { return stopping_; });
    }
    if (chosen) return *chosen;
    if (handler) return handler(request);
    // Reached when there is no override and no route for this method and path.
    return Answer{404, "", "text/plain", {}, {}};
}

// SignInService

SignInService::SignInService(std::string client_id, int port) : client_id_(std::move(client_id)) {
    // Routes are registered before start(), so no request can arrive at an empty table.
    route("GET", "/oauth2/authorize", [this](const RecordedRequest& r) { return authorize(r); });
    route("POST", "/oauth2/token", [this](const RecordedRequest& r) { return token(r); });
    route("POST", "/oauth2/revoke", [this](const RecordedRequest& r) { return revoke(r); });
    start(port);
}

SignInService::~SignInService() { stop(); }

void SignInService::set_email(std::optional<std::string> email) {
    std::lock_guard lock(mutex_);
    email_ = std::move(email);
}

void SignInService::set_expires_in(std::uint64_t seconds) {
    std::lock_guard lock(mutex_);
    expires_in_ = seconds;
}

void SignInService::set_issues_refresh_token(bool issues) {
    std::lock_guard lock(mutex_);
    issues_refresh_token_ = issues;
}

void SignInService::add_refresh_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    valid_refresh_tokens_.insert(token);
}

void SignInService::set_token_listener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(mutex_);
    token_listener_ = std::move(listener);
}

bool SignInService::revoked(const std::string& refresh_token) const {
    std::lock_guard lock(mutex_);
    return revoked_.count(refresh_token) > 0;
}

std::vector<std::string> SignInService::issued_access_tokens() const {
    std::lock_guard lock(mutex_);
    return access_tokens_;
}

std::vector<std::string> SignInService::issued_refresh_tokens() const {
    std::lock_guard lock(mutex_);
    return refresh_tokens_;
}

// SHA-256 gives 32 bytes, so the result is always 43 characters, the length authorize() demands.
std::string SignInService::s256_challenge(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
    return base64url(digest, size);
}

// The header names alg none and the third part is the base64url of a fixed text, so nothing can
// check it as a signature.
std::string SignInService::make_id_token(const nlohmann::json& claims) {
    auto part = [](const std::string& text) {
        return base64url(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    };
    return part(R"({"alg":"none","typ":"JWT"})") + "." + part(claims.dump()) + "." + part("signature");
}

Answer SignInService::authorize(const RecordedRequest& request) {
    auto redirect_uri = request.query_value("redirect_uri");
    // An unknown client or a missing redirect address gets a plain 400 page rather than a
    // redirect.
    if (request.query_value("client_id") != client_id_ || !redirect_uri || redirect_uri->empty()) {
        return Answer{400, "unknown client or redirect address", "text/plain", {}, {}};
    }
    auto state = request.query_value("state").value_or("");
    auto challenge = request.query_value("code_challenge");
    // From here on, every outcome is a redirect to redirect_uri with ?code= or ?error=, followed
    // by the state.
    std::string location = *redirect_uri + "?";
    if (request.query_value("response_type") != "code" || request.query_value("code_challenge_method") != "S256" ||
        !challenge || challenge->size() != 43) {
        location += "error=invalid_request";
    } else {
        std::lock_guard lock(mutex_);
        // The counter is shared with issue_tokens_locked, so after code-1 the first tokens are
        // access-2 and refresh-2.
        std::string code = "code-" + std::to_string(++counter_);
        open_codes_[code] = Grant{*redirect_uri, *challenge};
        location += "code=" + percent_encode(code);
    }
    // The state is sent back even when absent, as an empty "&state=".
    location += "&state=" + percent_encode(state);
    return Answer{302, "", "text/plain", {{"Location", location}}, {}};
}

Answer SignInService::token(const RecordedRequest& request) {
    // The type must match exactly; a value with parameters, such as "; charset=UTF-8", gets
    // invalid_request.
    if (request.header("Content-Type") != "application/x-www-form-urlencoded") {
        return oauth_error(400, "invalid_request");
    }
    // A missing client_id is an empty optional, which never equals client_id_, so it also gets
    // invalid_client with 401.
    if (request.form_value("client_id") != client_id_) return oauth_error(401, "invalid_client");
    auto grant_type = request.form_value("grant_type");
    std::function<void(const std::string&)> listener;
    std::string access_token;
    Answer answer;
    {
        std::lock_guard lock(mutex_);
        if (grant_type == "authorization_code") {
            // A missing code looks up the empty string, which is never a key, since codes start
            // with "code-".
            auto found = open_codes_.find(request.form_value("code").value_or(""));
            if (found == open_codes_.end()) return oauth_error(400, "invalid_grant");
            Grant grant = found->second;
            open_codes_.erase(found);  // a code is good for one exchange only
            auto verifier = request.form_value("code_verifier");
            // The code is already erased, so a wrong verifier or redirect address also uses it up.
            if (request.form_value("redirect_uri") != grant.redirect_uri || !verifier ||
                s256_challenge(*verifier) != grant.challenge) {
                return oauth_error(400, "invalid_grant");
            }
        } else if (grant_type == "refresh_token") {
            auto token = request.form_value("refresh_token").value_or("");
            // Only tokens issued here or added with add_refresh_token pass. A revoked one fails
            // even though it stays in valid_refresh_tokens_.
            if (valid_refresh_tokens_.count(token) == 0 || revoked_.count(token) > 0) {
                return oauth_error(400, "invalid_grant");
            }
        } else {
            return oauth_error(400, "unsupported_grant_type");
        }
        // access_token is filled in here and the listener is copied, so the listener runs after
        // the lock is released.
        answer = issue_tokens_locked(access_token);
        listener = token_listener_;
    }
    // Runs before the answer is sent, so the API accepts the token before the client can use it.
    if (listener) listener(access_token);
    return answer;
}

Answer SignInService::issue_tokens_locked(std::string& access_token) {
    // One number names both tokens of an answer, e.g. access-5 with refresh-5.
    std::uint64_t number = ++counter_;
    access_token = "access-" + std::to_string(number);
    access_tokens_.push_back(access_token);
    // The subject is always user-1; email is added only while one is set.
    nlohmann::json claims = {{"sub", "user-1"}};
    if (email_) claims["email"] = *email_;
    nlohmann::json body = {{"access_token", access_token},
                           {"token_type", "Bearer"},
                           {"expires_in", expires_in_},
                           {"id_token", make_id_token(claims)}};
    if (issues_refresh_token_) {
        std::string refresh_token = "refresh-" + std::to_string(number);
        refresh_tokens_.push_back(refresh_token);
        // New refresh tokens are valid at once. Nothing removes a used one, so a refresh token can
        // be exchanged again until it is revoked.
        valid_refresh_tokens_.insert(refresh_token);
        body["refresh_token"] = refresh_token;
    }
    return json_answer(200, body);
}

Answer SignInService::revoke(const RecordedRequest& request) {
    if (request.form_value("client_id") != client_id_) return oauth_error(401, "invalid_client");
    // Any token text, known or not, is marked revoked and the answer is 200 regardless; a missing
    // token changes nothing.
    if (auto token = request.form_value("token")) {
        std::lock_guard lock(mutex_);
        revoked_.insert(*token);
    }
    return Answer{200, "", "text/plain", {}, {}};
}

// CloudApi

CloudApi::CloudApi(int port) {
    // Only POST /colors is routed; other endpoints get 404 from dispatch().
    route("POST", "/colors", [this](const RecordedRequest& r) { return colors(r); });
    start(port);
}

CloudApi::~CloudApi() { stop(); }

void CloudApi::accept_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    tokens_.insert(token);
}

std::vector<nlohmann::json> CloudApi::received_colors() const {
    std::lock_guard lock(mutex_);
    return colors_;
}

Answer CloudApi::colors(const RecordedRequest& request) {
    auto authorization = request.header("Authorization").value_or("");
    const std::string scheme = "Bearer ";
    {
        std::lock_guard lock(mutex_);
        // rfind at 0 is a prefix test: the scheme must be "Bearer " with that case and one space,
        // and the rest must be an accepted token.
        if (authorization.rfind(scheme, 0) != 0 || tokens_.count(authorization.substr(scheme.size())) == 0) {
            return Answer{401, R"({"error":"unauthorized"})", "application/json", {}, {}};
        }
    }
    // Parsing without exceptions yields a discarded value on bad JSON instead of throwing out of
    // the handler.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("colors") || !body["colors"].is_array()) {
        return Answer{400, R"({"error":"bad body"})", "application/json", {}, {}};
    }
    std::lock_guard lock(mutex_);
    // Each array element is kept as sent, without checking that it is an object. saved counts
    // them, e.g. 2 for [{},{}].
    for (const auto& color : body["colors"]) colors_.push_back(color);
    return json_answer(200, {{"saved", body["colors"].size()}});
}

}  // namespace zivq::testing
