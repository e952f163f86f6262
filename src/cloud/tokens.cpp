/*
 * Builds the OAuth form requests to the sign-in service's token and revocation endpoints and turns
 * each answer into tokens or an error. Every request goes through form_request, which puts
 * client_id ahead of the caller's fields. exchange_code and refresh_tokens differ only in their
 * grant fields and both go through request_tokens. That path reads only a successful answer,
 * parses it strictly into Tokens, and then rejects tokens that could not go into an Authorization
 * header.
 */
#include "cloud/tokens.hpp"

#include <string_view>

#include "base/strict_json.hpp"
#include "cloud/authorization.hpp"
#include "cloud/http.hpp"

namespace zivq {
namespace {

TokenError other(std::string text) { return TokenError{TokenError::Kind::Other, std::move(text)}; }

cloud::HttpRequest form_request(const std::string& url, const Endpoints& endpoints, const cloud::FormFields& fields,
                                cloud::AnswerBody answer_body) {
    // client_id always comes first, then the caller's fields in their given order; a duplicate
    // name among them is not checked and is sent twice.
    cloud::FormFields form{{"client_id", endpoints.client_id}};
    form.insert(form.end(), fields.begin(), fields.end());
    return cloud::HttpRequest{url, {{"Content-Type", "application/x-www-form-urlencoded"}}, cloud::form_encode(form),
                              answer_body};
}

// A bearer token as RFC 6750 writes it (b64token): letters, digits and
// "-._~+/", then "=" only at the end. The access token goes into a header,
// so nothing else (no control character above all) may pass.
bool is_bearer_token(std::string_view token) {
    // Only trailing "=" count as padding: for "abc==" the last other character is at 2, so "abc"
    // is checked; for "a=b" it is the final "b", so the inner "=" is checked and fails.
    const auto padding = token.find_last_not_of('=');
    if (padding == std::string_view::npos) return false;  // empty, or "=" alone
    for (char c : token.substr(0, padding + 1)) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
        if (!allowed) return false;
    }
    return true;
}

// Why an answer read as Tokens is still unusable, if it is.
std::optional<std::string> token_form_problem(const Tokens& tokens) {
    // A missing refresh_token passes, because only one that is present must have the bearer form.
    if (!is_bearer_token(tokens.access_token)) return "the access_token of the answer is not a bearer token";
    if (tokens.refresh_token && !is_bearer_token(*tokens.refresh_token)) {
        return "the refresh_token of the answer is not a bearer token";
    }
    return std::nullopt;
}

}  // namespace

std::variant<Tokens, std::string> parse_tokens(const std::string& body) {
    auto document = strict_json::parse(body);
    // A malformed body gives the reader's error text in the string alternative rather than Tokens.
    if (!document) return document.error();
    Tokens tokens;
    using strict_json::Presence;
    // refresh_token may be absent or null, while the other three fields must be present.
    const strict_json::Field fields[] = {
        strict_json::field("access_token", Presence::Required, tokens.access_token, strict_json::read_string),
        strict_json::field("id_token", Presence::Required, tokens.id_token, strict_json::read_string),
        strict_json::field("refresh_token", Presence::Optional, tokens.refresh_token,
                           strict_json::read_string_or_null),
        strict_json::field("expires_in", Presence::Required, tokens.expires_in, strict_json::read_u64),
    };
    auto read = strict_json::read_object_fields(*document, document->root(), "struct Tokens", fields);
    if (!read) return read.error();
    return tokens;
}

TokenResult request_tokens(const Endpoints& endpoints, const cloud::FormFields& fields) {
    // Only a successful answer's body is read; 400 and 401 are refusals whatever their body holds.
    auto result = cloud::http_post(
        form_request(endpoints.sign_in_base + "/oauth2/token", endpoints, fields, cloud::AnswerBody::Read));
    if (auto* error = std::get_if<cloud::HttpError>(&result)) {
        // Only an HTTP status of 400 or 401 counts as a refusal. Any other status, and any failure
        // to reach the service, becomes Other, so callers can tell a refused grant from an outage.
        bool refused = error->kind == cloud::HttpFailure::Status && (error->status == 400 || error->status == 401);
        if (refused) return TokenError{TokenError::Kind::Rejected, {}};
        return other(std::move(error->text));
    }
    auto parsed = parse_tokens(std::get<cloud::HttpResponse>(result).body);
    if (auto* text = std::get_if<std::string>(&parsed)) return other(std::move(*text));
    // A body that parses as JSON but holds an unusable token is treated like an unreadable answer
    // (Other), not as a refusal.
    if (auto problem = token_form_problem(std::get<Tokens>(parsed))) return other(std::move(*problem));
    return std::get<Tokens>(std::move(parsed));
}

TokenResult exchange_code(const Endpoints& endpoints, const std::string& code, const std::string& verifier) {
    // redirect_uri must repeat the kRedirectUri sent with the authorization request, and the
    // verifier must be the one whose digest went with it.
    return request_tokens(endpoints, {{"grant_type", "authorization_code"},
                                      {"code", code},
                                      {"redirect_uri", kRedirectUri},
                                      {"code_verifier", verifier}});
}

TokenResult refresh_tokens(const Endpoints& endpoints, const std::string& refresh_token) {
    return request_tokens(endpoints, {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}});
}

std::string exchange_error_text(const TokenError& error) {
    // Only the kind picks the message; error.text is never shown to the user.
    if (error.kind == TokenError::Kind::Rejected) return "The sign-in was not accepted. Please try again.";
    return "Could not reach ZIVQ to finish signing in.";
}

void revoke_refresh_token(const Endpoints& endpoints, std::string refresh_token) {
    // Whatever comes back changes nothing: the local sign-out has happened.
    (void)cloud::http_post(form_request(endpoints.sign_in_base + "/oauth2/revoke", endpoints,
                                        {{"token", std::move(refresh_token)}}, cloud::AnswerBody::Skip));
}

// Endpoints and the token are taken by value, so the detached thread owns its copies after the
// caller's state has changed.
void sign_out_thread(Endpoints endpoints, std::string refresh_token) {
    revoke_refresh_token(endpoints, std::move(refresh_token));
}

}  // namespace zivq
