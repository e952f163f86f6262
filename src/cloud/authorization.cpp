#include "cloud/authorization.hpp"

#include <openssl/evp.h>

#include <string_view>

#include "base/base64url.hpp"
#include "cloud/form.hpp"

namespace zivq {

std::string code_challenge(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string authorization_url(const Endpoints& endpoints, const std::string& state, const std::string& verifier) {
    return endpoints.sign_in_base + "/oauth2/authorize?" +
           cloud::form_encode({{"response_type", "code"},
                               {"client_id", endpoints.client_id},
                               {"redirect_uri", kRedirectUri},
                               {"scope", "openid email"},
                               {"state", state},
                               {"code_challenge", code_challenge(verifier)},
                               {"code_challenge_method", "S256"}});
}

}  // namespace zivq
