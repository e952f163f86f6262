/*
 * Builds the sign-in address: the PKCE verifier is hashed with SHA-256 through functions from
 * cloud::network_libraries, base64url-encoded and sent with the client, redirect address and state
 * as a form-encoded query.
 */
#include "cloud/authorization.hpp"

#include <string_view>

#include "base/base64url.hpp"
#include "cloud/form.hpp"
#include "cloud/network_libraries.hpp"

namespace zivq {

Result<std::string> code_challenge(const std::string& verifier) {
    Result<const cloud::NetworkLibraries*> libraries = cloud::network_libraries();
    if (!libraries) return fail(libraries.error());
    const cloud::NetworkLibraries& crypto = **libraries;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A result other than 1 counts as failure; on success size holds the digest length, 32 for
    // SHA-256, and only that many bytes are encoded.
    if (crypto.evp_digest(verifier.data(), verifier.size(), digest, &size, crypto.evp_sha256(), nullptr) != 1)
        return fail("could not compute the SHA-256 digest");
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

Result<std::string> authorization_url(const Endpoints& endpoints, const std::string& state,
                                      const std::string& verifier) {
    Result<std::string> challenge = code_challenge(verifier);
    if (!challenge) return fail(challenge.error());
    return endpoints.sign_in_base + "/oauth2/authorize?" +
           cloud::form_encode({{"response_type", "code"},
                               {"client_id", endpoints.client_id},
                               {"redirect_uri", kRedirectUri},
                               {"scope", "openid email"},
                               {"state", state},
                               {"code_challenge", *challenge},
                               {"code_challenge_method", "S256"}});
}

}  // namespace zivq
